#pragma once
// Line tools shared by every in-place editor of a hand-edited YAML text
// (front matter, _folder.yaml, zazuv.yaml).
//
// A text is cut after every LF; each line keeps its own line break (the
// last line may have none), so joining the lines again gives the text back
// byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv {

using Lines = std::vector<std::string>;

namespace yaml {

Lines split_lines(std::string_view text);
std::string join_lines(const Lines& lines);

// Trimmed, the line is empty or begins with "#".
bool is_blank_or_comment(std::string_view line);
// Leading U+0020 blanks; a tab ends the count.
std::size_t indent_width(std::string_view line);
// The key of a "key: ..." line at column 0. None for lines that begin with a
// blank, tab, "#" or "-", have no ":" or an empty key, or whose key holds a
// blank or a quote.
std::optional<std::string_view> top_level_key(std::string_view line);

// The line begins at column 0 with `key:` followed by the end of the line, a
// blank, a tab, CR or LF.
bool holds_key(std::string_view line, std::string_view key);
// The line without its trailing CR and LF characters.
std::string_view trim_line_breaks(std::string_view line);
// "\r\n" or "\n" as the line ends; empty for a last line without a break.
std::string_view line_break_of(std::string_view line);
// Blanks (U+0020) and tabs trimmed from both ends.
std::string_view trim_blanks(std::string_view text);
// White space (blank, tab, CR, LF) trimmed from both ends.
std::string_view trim_space(std::string_view text);

}  // namespace yaml

namespace format {

struct KeyLine {
  enum class State { missing, unique, ambiguous };
  State state = State::missing;
  std::size_t index = 0;  // the key's line when unique
  bool unique() const { return state == State::unique; }
};

KeyLine find_key_line(const Lines& lines, std::string_view key);
// The index after the block that starts at `index`: the key line and every
// following line that begins with a blank or a tab.
std::size_t block_end(const Lines& lines, std::size_t index);

// The end-of-line comment of a line with the blanks before its "#", or the
// empty text. Line breaks are not part of the result.
std::string_view trailing_comment(std::string_view line);
// The same for a text that may begin with the comment itself (the rest of a
// line after its key): a "#" in first place also opens a comment.
std::string_view strip_line_comment(std::string_view text);

// Puts a blank inside the braces of flow mappings: "{a: 1}" becomes
// "{ a: 1 }"; "{}" and quoted text stay as they are.
std::string space_flow_braces(std::string_view text);

}  // namespace format
}  // namespace zazuv
