#pragma once
// What a generated personal name gives a codex entry: its `name` record and
// the aliases its parts make.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/name_records.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::codex {

// The texts of the parts of that kind in their order, joined with one
// blank; none when the name has no such part.
std::optional<std::string> join_parts_of_kind(const GeneratedName& name, NamePartKind kind);
// The culture and the joined parts of each kind; the native form only when
// every part has one, joined without blanks when all of it is CJK, kana or
// hangul.
EntryName entry_name_of(const GeneratedName& name);
// The distinct trimmed part texts longer than one character and other than
// the title, patronyms left out, family names last; each an alias of case
// auto.
std::vector<Alias> distinct_other_names(const GeneratedName& name, std::string_view title);

}  // namespace zazuv::codex
