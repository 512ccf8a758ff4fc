#pragma once
// The line structure the YAML block merge works on: entries of a mapping
// block, items of a block list, and the small line helpers around them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::yamlmerge {

struct Entry {
  std::string key;
  Lines leading;  // blank and comment lines just before the key line
  Lines lines;    // the key line, its deeper lines and deeper comments
};

struct Entries {
  std::size_t indent = 2;  // the base indentation of the block
  std::vector<Entry> entries;
  Lines trailing;
};

std::optional<Entries> split_entries(const Lines& lines);

struct ListItems {
  Lines leading;
  std::vector<Lines> items;
  std::size_t dash_indent = 0;
};

std::optional<ListItems> split_list_items(const Lines& lines);

struct BlockList {
  enum class State { absent, unusable, found };
  State state = State::absent;
  std::size_t key_line = 0;
  std::vector<std::pair<std::size_t, std::size_t>> items;  // [start, end) line ranges
  std::size_t dash_indent = 2;
};

BlockList find_block_list(const Lines& lines, std::string_view key);

// True when the entry's key line carries no value: nothing, or only a
// comment, after "key:".
bool has_block_value(const Entry& entry);

// The end-of-line comment after the key of an entry's first line, with the
// blanks before it; empty when there is none. A part of `line`.
std::string_view key_line_comment(std::string_view line, std::size_t key_length);

// "\r\n" when the first line ends with CR LF, else "\n".
std::string_view line_ending(const Lines& lines);
std::string_view trim_line_breaks(std::string_view line);
std::string_view strip_indent(std::string_view line, std::size_t n);
// One text: each line with `n` blanks of indentation removed, its line break
// replaced by LF.
std::string dedent_lines(const Lines& lines, std::size_t n);
std::string reindent_line(std::string_view line, std::size_t from, std::size_t to, std::string_view ending);
std::string set_line_ending(std::string_view line, std::string_view ending);
Lines indent_lines(std::string_view text, std::size_t n, std::string_view ending);

// True for a content line (after `indent` blanks) that starts a list item:
// "- " followed by something, or a lone "-".
bool is_dash_line(std::string_view line, std::size_t indent);

}  // namespace zazuv::yamlmerge
