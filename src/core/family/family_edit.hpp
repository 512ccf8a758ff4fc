#pragma once
// Writing a changed `family` list into a character entry's front matter
// with the smallest edit: the one `family:` line, else the key's block, and
// only when neither reads back to exactly the wanted front matter the whole
// block written anew (with a warning).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::family {

// "family: [{ relation: father, of: abc }, …]" without a line break.
std::string family_line(const std::vector<FamilyLink>& links);
// The text with the front matter's `family` block replaced by the line, or
// removed; none when there is no readable front matter or the key is
// missing or repeated.
std::optional<std::string> replace_family_block(std::string_view text, std::string_view line);
std::optional<std::string> remove_family_block(std::string_view text);

// With the store lock held: adds the links the entry does not hold yet.
Result<void> add_links(ProjectStore& store, std::string_view id, const std::vector<FamilyLink>& links);
// With the store lock held: the entry's links without those `drop` matches;
// nothing is written when none matches.
Result<void> remove_links(ProjectStore& store, std::string_view id,
                          const std::function<bool(const FamilyLink&)>& drop);

}  // namespace zazuv::family
