#pragma once
// The text of the names shortlist file: entry lines, the plain-list view
// used to edit it in place, and reading the names it holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/name_records.hpp"

namespace zazuv::names {

inline constexpr std::string_view kShortlistFile = ".zazuv/names-shortlist.yaml";

struct ShortlistEntry {
  std::string text;                    // the entry line and its continuation lines
  std::optional<std::string> display;  // of the name it holds, when it holds one
};

struct ShortlistLines {
  std::string leading;  // blank and comment lines before the first entry
  std::vector<ShortlistEntry> entries;
};

// "- { display: …, …, parts: [{ kind: …, … }] }" and a line feed.
std::string format_entry_line(const GeneratedName& name);
// Absent when a line is neither blank, a comment, an entry nor part of one.
std::optional<ShortlistLines> parse_shortlist_lines(std::string_view text);
// Never fails: what does not read is skipped with a warning.
std::vector<GeneratedName> parse_shortlist(std::string_view text);
// Adds a line feed first when the buffer does not end with one.
void push_line(std::string& buffer, std::string_view piece);

}  // namespace zazuv::names
