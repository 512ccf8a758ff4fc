#pragma once
// Editing single top-level keys of a YAML text line by line.
//
// The editors refuse (give none) whenever a change cannot be made without
// touching other lines: a key written twice, a value over several lines, a
// block scalar. The caller then writes the whole text from its record.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::frontmatter {

struct KeyBlock {
  enum class State { absent, found, ambiguous };
  State state = State::absent;
  std::size_t start = 0;  // the key line
  std::size_t end = 0;    // after the last line of the block
};

KeyBlock find_key(const Lines& lines, std::string_view key);

// Where an absent key of the table goes: after the block of the nearest
// earlier key of the table that is present, else the first line. None when
// the key is not in the table or an earlier key is written twice.
std::optional<std::size_t> insertion_point(const Lines& lines, std::string_view key,
                                           std::span<const std::string_view> keys);

// Inserts lines at a point, first ending the line before it when it has no
// line break.
void insert_lines(Lines& lines, std::size_t at, std::string_view newline, const Lines& added);

// Sets, adds or removes one top-level key. `line` is the key's one-line
// form ("key: value" without a line break); none removes the key.
std::optional<Lines> set_key_in_place(Lines lines, std::string_view newline, std::string_view key,
                                      const std::optional<std::string>& line,
                                      std::span<const std::string_view> keys);

// One entry of the `meta` mapping as the in-place editor sees it.
struct MetaLine {
  std::string key;
  std::optional<std::string> line;  // the new one-line form "k: v"; none removes
  bool unchanged = false;           // old and new values are equal
};

// A `meta` key that the line editor can find by its text: letters and
// digits (any script), "-" and "_".
bool is_plain_meta_key(std::string_view key);

// Edits the entries of the `meta` block. `entries` holds every key of the
// old and new maps in sorted order; `old_was_empty` tells whether the record
// had no `meta` before (a missing block is then inserted).
std::optional<Lines> set_meta_in_place(Lines lines, std::string_view newline,
                                       const std::vector<MetaLine>& entries, bool old_was_empty,
                                       std::span<const std::string_view> keys);

}  // namespace zazuv::frontmatter
