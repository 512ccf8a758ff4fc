/*
 * Edits YAML as a list of lines, so that lines outside the change keep their bytes. A key is found
 * as a block of lines and then replaced or removed; a new one goes after the nearest key that
 * precedes it in the given order. Inserting and erasing shift line numbers, so blocks are looked
 * up again after a change. The setters work on their own copy of the lines and return none when a
 * change cannot be made line by line.
 */
#include "core/project/frontmatter/key_edit.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zazuv::frontmatter {

// The end is exclusive, so a key whose value stands on its own line has end - start of 1.
KeyBlock find_key(const Lines& lines, std::string_view key) {
  format::KeyLine at = format::find_key_line(lines, key);
  switch (at.state) {
    case format::KeyLine::State::missing: return {};
    case format::KeyLine::State::ambiguous: return {KeyBlock::State::ambiguous, 0, 0};
    case format::KeyLine::State::unique: break;
  }
  return {KeyBlock::State::found, at.index, format::block_end(lines, at.index)};
}

// Walks back from the key to the nearest earlier one in the file. With the order id, title, label
// and a file holding only id, label goes right after the id block. With no earlier key present the
// answer is 0, the top. A key outside the order, or an ambiguous one on the way, gives none.
std::optional<std::size_t> insertion_point(const Lines& lines, std::string_view key,
                                           std::span<const std::string_view> keys) {
  auto place = std::find(keys.begin(), keys.end(), key);
  if (place == keys.end()) return std::nullopt;
  for (auto it = place; it != keys.begin();) {
    --it;
    KeyBlock b = find_key(lines, *it);
    if (b.state == KeyBlock::State::ambiguous) return std::nullopt;
    if (b.state == KeyBlock::State::found) return b.end;
  }
  return 0;
}

void insert_lines(Lines& lines, std::size_t at, std::string_view newline, const Lines& added) {
  // The last line of the YAML may lack a line break; without one the added text would run on from
  // it.
  if (at > 0 && !lines[at - 1].ends_with('\n')) lines[at - 1] += newline;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
}

namespace {

// A replaced line keeps the break it had, so a file with mixed line breaks is not changed further;
// a line without one gets `newline`.
std::string with_break(std::string text, std::string_view old_line, std::string_view newline) {
  std::string_view brk = yaml::line_break_of(old_line);
  text += brk.empty() ? newline : brk;
  return text;
}

// Skips the key and one colon, so the key must stand unquoted at the start of the line.
bool is_block_scalar_start(std::string_view line, std::string_view key) {
  std::string_view rest = yaml::trim_space(line.substr(key.size() + 1));
  return rest.starts_with('|') || rest.starts_with('>');
}

}  // namespace

std::optional<Lines> set_key_in_place(Lines lines, std::string_view newline, std::string_view key,
                                      const std::optional<std::string>& line,
                                      std::span<const std::string_view> keys) {
  KeyBlock b = find_key(lines, key);
  if (b.state == KeyBlock::State::ambiguous) return std::nullopt;
  if (b.state == KeyBlock::State::absent) {
    // Removing a key that is not there is already done, which is a success and not none.
    if (!line) return lines;
    auto at = insertion_point(lines, key, keys);
    if (!at) return std::nullopt;
    insert_lines(lines, *at, newline, {*line + std::string(newline)});
    return lines;
  }
  // One new line cannot stand in for a value of several. The second test catches `synopsis: |`
  // with nothing below it, which is a block scalar although it covers one line.
  if (b.end - b.start > 1 || is_block_scalar_start(lines[b.start], key)) return std::nullopt;
  auto pos = lines.begin() + static_cast<std::ptrdiff_t>(b.start);
  if (!line) {
    lines.erase(pos);
  } else {
    *pos = with_break(*line, *pos, newline);
  }
  return lines;
}

// Accepts letters and numbers of any script, hyphen and underscore: "point-of-view" passes, "a b"
// and "a:b" do not. Empty keys and malformed UTF-8 are refused.
bool is_plain_meta_key(std::string_view key) {
  if (key.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(key.data());
  int32_t len = static_cast<int32_t>(key.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
    if (c == '-' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

namespace {

// The key is a view into one of the lines and the numbers are positions among them, so an entry
// holds only until the lines change.
struct MetaEntry {
  std::string_view key;
  std::size_t line;
  std::size_t end;  // after its last covered line
};

struct MetaBlock {
  KeyBlock block;
  std::vector<MetaEntry> entries;
};

// Only lines at exactly `indent` start an entry; deeper lines right below belong to it, up to the
// first blank one. At indent 2, "  a:" followed by "    - x" covers two lines. Keys are compared
// as written, with any quotes kept.
MetaBlock read_meta_block(const Lines& lines, std::size_t indent) {
  MetaBlock out{find_key(lines, "meta"), {}};
  for (std::size_t i = out.block.start + 1; i < out.block.end; ++i) {
    std::string_view l = lines[i];
    if (yaml::indent_width(l) != indent || yaml::is_blank_or_comment(l)) continue;
    std::string_view text = l.substr(indent);
    std::size_t end = i + 1;
    while (end < out.block.end && yaml::indent_width(lines[end]) > indent &&
           !yaml::trim_space(lines[end]).empty())
      ++end;
    out.entries.push_back({text.substr(0, text.find(':')), i, end});
  }
  return out;
}

// The first line with content sets the indent. The 2 for a block without one matches what
// insert_meta_block writes.
std::size_t block_indent(const Lines& lines, const KeyBlock& b) {
  for (std::size_t i = b.start + 1; i < b.end; ++i)
    if (!yaml::is_blank_or_comment(lines[i])) return yaml::indent_width(lines[i]);
  return 2;
}

std::optional<Lines> insert_meta_block(Lines lines, std::string_view newline,
                                       const std::vector<MetaLine>& entries,
                                       std::span<const std::string_view> keys) {
  Lines added{"meta:" + std::string(newline)};
  for (const auto& e : entries)
    if (e.line) added.push_back("  " + *e.line + std::string(newline));
  // Only the heading was collected, so there is nothing to store and no bare `meta:` is added.
  if (added.size() == 1) return lines;
  auto at = insertion_point(lines, "meta", keys);
  if (!at) return std::nullopt;
  insert_lines(lines, *at, newline, added);
  return lines;
}

}  // namespace

std::optional<Lines> set_meta_in_place(Lines lines, std::string_view newline,
                                       const std::vector<MetaLine>& entries, bool old_was_empty,
                                       std::span<const std::string_view> keys) {
  KeyBlock b = find_key(lines, "meta");
  if (b.state == KeyBlock::State::ambiguous) return std::nullopt;
  if (b.state == KeyBlock::State::absent) {
    // The old record had entries but no `meta` line was found, so adding a block could give the
    // file a second one.
    if (!old_was_empty) return std::nullopt;
    return insert_meta_block(std::move(lines), newline, entries, keys);
  }
  // The 5 is the length of "meta:". Anything but a comment after it, such as `{a: 1}`, is a value
  // on the heading line that cannot be edited entry by entry.
  std::string_view rest = yaml::trim_space(std::string_view(lines[b.start]).substr(5));
  if (!rest.empty() && !rest.starts_with('#')) return std::nullopt;
  std::size_t indent = block_indent(lines, b);
  if (indent == 0) return std::nullopt;
  std::string pad(indent, ' ');

  for (const auto& e : entries) {
    // An entry whose value did not change keeps its own lines, comments and
    // quoting included; the final re-read proves the result either way.
    if (e.unchanged) continue;
    // Read afresh for each entry, because the previous round may have moved the lines.
    MetaBlock mb = read_meta_block(lines, indent);
    auto hit = std::find_if(mb.entries.begin(), mb.entries.end(),
                            [&](const MetaEntry& m) { return m.key == e.key; });
    if (hit != mb.entries.end()) {
      if (hit->end - hit->line > 1) return std::nullopt;
      auto pos = lines.begin() + static_cast<std::ptrdiff_t>(hit->line);
      if (e.line) *pos = with_break(pad + *e.line, *pos, newline);
      else lines.erase(pos);
      continue;
    }
    if (!e.line) continue;
    std::size_t at = mb.block.start + 1;
    // Goes before the first entry with a greater key. With a and c present, b lands on c's line
    // and d after the end of c; with no entries it goes directly below the heading.
    auto after = std::find_if(mb.entries.begin(), mb.entries.end(),
                              [&](const MetaEntry& m) { return m.key > e.key; });
    if (after != mb.entries.end()) at = after->line;
    else if (!mb.entries.empty()) at = mb.entries.back().end;
    insert_lines(lines, at, newline, {pad + *e.line + std::string(newline)});
  }

  MetaBlock mb = read_meta_block(lines, indent);
  // Once the last entry is gone the heading goes too, with any comments in the block, since a bare
  // `meta:` would leave a null value behind.
  if (mb.entries.empty())
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(mb.block.start),
                lines.begin() + static_cast<std::ptrdiff_t>(mb.block.end));
  return lines;
}

}  // namespace zazuv::frontmatter
