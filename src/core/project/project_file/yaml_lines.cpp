/*
 * Line-level helpers for editing YAML text without parsing it. Text is split into lines that keep
 * their own breaks, so joining untouched lines gives back the same bytes. Key lookup and block_end
 * work on column positions alone: a top-level key starts at column 0, and its indented lines
 * belong to it. The comment scanner and the brace spacer go further and track quotes character by
 * character, so that a `#` or a brace inside quoted text is left alone.
 */
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {
namespace yaml {

// `a: 1\r\nb` gives `a: 1\r\n` and `b`: the last line has no break if the text had none. An empty
// text gives no lines at all.
Lines split_lines(std::string_view text) {
  Lines lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::string join_lines(const Lines& lines) {
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (const auto& l : lines) out += l;
  return out;
}

// Leaves line breaks in place, unlike trim_space, so blanks in front of a trailing break are not
// removed.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank_or_comment(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() || t.front() == '#';
}

// Counts spaces only; a line that begins with a tab has width 0.
std::size_t indent_width(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Recognises plain keys only: indented lines, comments, list items and keys containing spaces or
// quotes give none. The result is a view into `line`.
std::optional<std::string_view> top_level_key(std::string_view line) {
  if (line.empty()) return std::nullopt;
  char first = line.front();
  if (first == ' ' || first == '\t' || first == '#' || first == '-') return std::nullopt;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view key = line.substr(0, colon);
  if (key.find_first_of(" \"'") != std::string_view::npos) return std::nullopt;
  return key;
}

// The colon must follow the key at once and be followed by a blank, a line break or the end. For
// the key `title`, `title: x` matches, while `titles: x` and `title:x` do not.
bool holds_key(std::string_view line, std::string_view key) {
  if (key.empty() || !line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  if (!line.starts_with(':')) return false;
  line.remove_prefix(1);
  if (line.empty()) return true;
  char c = line.front();
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_line_breaks(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A lone CR does not count as a line break and gives an empty view.
std::string_view line_break_of(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return {};
}

}  // namespace yaml

namespace format {

KeyLine find_key_line(const Lines& lines, std::string_view key) {
  KeyLine out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!yaml::holds_key(lines[i], key)) continue;
    // The index carries no meaning in the ambiguous state, so callers must look at the state
    // before using it.
    if (out.state == KeyLine::State::unique) return {KeyLine::State::ambiguous, 0};
    out = {KeyLine::State::unique, i};
  }
  return out;
}

// The line at `index` is taken without a look at its content. List items at column 0 end the block
// here; plot::key_block_end adds them.
std::size_t block_end(const Lines& lines, std::size_t index) {
  std::size_t end = index + 1;
  while (end < lines.size() && !lines[end].empty() &&
         (lines[end].front() == ' ' || lines[end].front() == '\t'))
    ++end;
  return end;
}

namespace {

// A quote mark opens quoted text only after one of these characters, so the apostrophe in `it's`
// does not hide a later comment.
bool opens_quote_after(char before) {
  switch (before) {
    case ' ': case '\t': case ',': case '-': case ':': case '[': case '{': return true;
    default: return false;
  }
}

// Where the comment starts (the first blank before its "#"), or npos.
std::size_t comment_start(std::string_view text, bool hash_first_opens) {
  // Inside brackets or braces a `#` is not taken for a comment. In `tags: [a, b]  # x` the depth
  // is back at 0 when the `#` at index 14 is reached, and the result is 12.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The start of the text counts as following a blank, so a quote as the first character opens
    // quoted text.
    char before = i == 0 ? ' ' : text[i - 1];
    if (quote == '"') {
      // Skips the escaped character, so `\"` does not close the quoted text.
      if (c == '\\') ++i;
      else if (c == '"') quote = 0;
      continue;
    }
    if (quote == '\'') {
      if (c == '\'') {
        // A doubled single quote is an escaped one; both are passed over and the quoted text goes
        // on.
        if (i + 1 < text.size() && text[i + 1] == '\'') ++i;
        else quote = 0;
      }
      continue;
    }
    if ((c == '"' || c == '\'') && opens_quote_after(before)) {
      quote = c;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    else if (c == '#' && depth == 0 &&
             ((i == 0 && hash_first_opens) || (i > 0 && (before == ' ' || before == '\t')))) {
      // Steps back over the blanks so that the comment keeps its spacing and can be appended to a
      // new value as it is.
      std::size_t start = i;
      while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
      return start;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// A `#` in column 0 does not start a trailing comment, so for `# x` the result is empty, while
// strip_line_comment returns all of it.
std::string_view trailing_comment(std::string_view line) {
  line = yaml::trim_line_breaks(line);
  std::size_t start = comment_start(line, false);
  return start == std::string_view::npos ? std::string_view{} : line.substr(start);
}

// Returns the comment, not the text without it: ` Late  # x` gives `  # x`. The first character
// may open the comment because callers can pass what follows a key's colon.
std::string_view strip_line_comment(std::string_view text) {
  text = yaml::trim_line_breaks(text);
  std::size_t start = comment_start(text, true);
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Pads the inside of flow braces: `{a: 1}` becomes `{ a: 1 }`, and `{}` stays as it is. Quoted
// text is copied unchanged.
std::string space_flow_braces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '"') {
      out += c;
      // Copies the backslash and the next character together, so an escaped quote cannot end the
      // quoted state.
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') quote = 0;
      continue;
    }
    if (quote == '\'') {
      out += c;
      // Two single quotes are one escaped quote and do not close.
      if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        out += text[++i];
      } else if (c == '\'') {
        quote = 0;
      }
      continue;
    }
    // A quote opens a quoted scalar only where a scalar can start; inside a
    // plain scalar (it's) it is an ordinary character, and taking it for an
    // opening quote would space braces inside a later quoted text.
    const bool scalar_start = i == 0 || std::string_view(" \t,-:[{").find(text[i - 1]) != std::string_view::npos;
    if ((c == '"' || c == '\'') && scalar_start) {
      quote = c;
      out += c;
    } else if (c == '{') {
      // Looks ahead for the closing brace, and the next branch looks back for the opening one;
      // both tests are needed to keep `{}` free of spaces.
      out += (i + 1 < text.size() && text[i + 1] == '}') ? "{" : "{ ";
    } else if (c == '}') {
      out += (i > 0 && text[i - 1] == '{') ? "}" : " }";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace format
}  // namespace zazuv
