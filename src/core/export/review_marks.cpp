/*
 * Settles CriticMarkup marks into plain text or wraps them in numbered marker runs, and reads such
 * runs back. mark_for_export strips markers the text already holds, scans the marks and lets
 * Rewriter write them one by one. The number in a marker is the index of its ReviewItem in the
 * returned items. Those numbers do not depend on the skip set, so numbers taken from one call stay
 * valid as the skip set of the next, given the same text and settings.
 */
#include "core/export/review_marks.hpp"

#include "base/unicode.hpp"
#include "core/text/critic.hpp"

namespace zazuv::export_ {

namespace {

// U+FDD0 to U+FDEF are EF B7 90 to EF B7 AF in UTF-8.
bool marker_at(std::string_view t, std::size_t i) {
  // The length test comes first, so a sequence cut off at the end of the text is not read past.
  return i + 2 < t.size() && static_cast<unsigned char>(t[i]) == 0xEF && static_cast<unsigned char>(t[i + 1]) == 0xB7 &&
         static_cast<unsigned char>(t[i + 2]) >= 0x90 && static_cast<unsigned char>(t[i + 2]) <= 0xAF;
}

// Valid only where marker_at holds. A third byte of 0xA0 gives 0xFDD0 + 0x10 = U+FDE0, the digit
// 0.
char32_t marker_char(std::string_view t, std::size_t i) {
  return 0xFDD0 + (static_cast<unsigned char>(t[i + 2]) - 0x90);
}

bool is_digit_char(char32_t c) { return c >= kMarkDigit0 && c <= kMarkDigit0 + 15; }

struct Rewriter {
  std::string_view text;
  const std::vector<CriticMark>& marks;
  CompileSuggestions suggestions;
  bool keep;
  const SkipSet& skip;
  std::vector<ReviewItem> items;
  std::uint32_t ordinal = 0;

  std::string_view slice(critic::ByteRange r) const { return text.substr(r.start, r.end - r.start); }

  // The item is recorded even when its number is in `skip`, so later items keep their numbers. A
  // skipped insertion or highlight leaves its bare text, a skipped deletion leaves nothing.
  void push_marked(ReviewItem item, std::string_view span, std::string& out) {
    auto n = static_cast<std::uint32_t>(items.size());
    bool is_delete = item.kind == ReviewItem::Kind::remove;
    items.push_back(std::move(item));
    if (skip.contains(n)) {
      if (!is_delete) out += span;
      return;
    }
    push_marker_number(kMarkOpen, n, out);
    out += span;
    push_marker_number(kMarkClose, n, out);
  }

  // Cases that keep a mark for review return; a break leads to the last line, which settles the
  // mark through resolved_range.
  void write(std::size_t i, const CriticMark& m, std::string& out) {
    bool marked = suggestions == CompileSuggestions::marked;
    std::string_view content = text.substr(m.content_start, m.content_end - m.content_start);
    switch (m.kind) {
      case CriticKind::addition:
        if (marked) return push_marked({ReviewItem::Kind::insert}, content, out);
        break;
      case CriticKind::deletion:
        if (marked) return push_marked({ReviewItem::Kind::remove}, content, out);
        break;
      case CriticKind::substitution:
        if (marked) {
          // One substitution becomes two items with consecutive numbers, the old half first.
          // Without a separator the whole content is the old half.
          std::size_t old_end = m.has_separator ? m.separator : m.content_end;
          push_marked({ReviewItem::Kind::remove, true}, text.substr(m.content_start, old_end - m.content_start), out);
          push_marked({ReviewItem::Kind::insert}, slice(critic::substitution_new_range(m)), out);
          return;
        }
        break;
      case CriticKind::highlight:
        // The highlight carries the comment that follows it as one item. When the loop reaches
        // that comment, the test in its own case fails, so it is not counted twice.
        if (keep && i + 1 < marks.size() && critic::comment_follows_highlight(marks, i + 1)) {
          const CriticMark& c = marks[i + 1];
          ++ordinal;
          ReviewItem item{ReviewItem::Kind::comment, false,
                          collapse_whitespace(text.substr(c.content_start, c.content_end - c.content_start)), ordinal};
          return push_marked(std::move(item), content, out);
        }
        break;
      case CriticKind::comment:
        if (keep && !critic::comment_follows_highlight(marks, i)) {
          // Raised before the skip test, so dissolving one comment does not renumber the others.
          ++ordinal;
          auto n = static_cast<std::uint32_t>(items.size());
          items.push_back({ReviewItem::Kind::comment, false, collapse_whitespace(content), ordinal});
          if (!skip.contains(n)) push_marker_number(kMarkPoint, n, out);
          return;
        }
        break;
    }
    out += slice(critic::resolved_range(m, suggestions == CompileSuggestions::reject));
  }
};

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool gap = false;
  std::u32string u = unicode::to_utf32(text);
  for (char32_t c : u) {
    if (unicode::is_white_space(c)) {
      // The blank is written only before a next character, and not at the start: "  a \n b " gives
      // "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    unicode::append_utf8(out, c);
  }
  return out;
}

void push_marker_number(char32_t lead, std::uint32_t n, std::string& out) {
  unicode::append_utf8(out, lead);
  // Hex digits, lowest first, written out in reverse; eight hold any 32-bit number. 26 is stored
  // as 10, 1 and written as U+FDE1 U+FDEA. The do loop gives 0 one digit.
  char digits[8];
  int len = 0;
  do {
    digits[len++] = static_cast<char>(n % 16);
    n /= 16;
  } while (n != 0);
  while (len > 0) unicode::append_utf8(out, kMarkDigit0 + static_cast<char32_t>(digits[--len]));
  unicode::append_utf8(out, kMarkEnd);
}

bool has_markers(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (marker_at(text, i)) return true;
  return false;
}

std::string strip_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (marker_at(text, i)) {
      i += 3;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The text pieces are views into `text`, which must outlive them.
std::vector<MarkerPiece> split_markers(std::string_view text) {
  std::vector<MarkerPiece> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && !marker_at(text, j)) ++j;
    if (j > i) out.push_back({MarkerPiece::Kind::text, text.substr(i, j - i), 0});
    if (j >= text.size()) break;
    char32_t lead = marker_char(text, j);
    j += 3;
    std::uint64_t n = 0;
    int digits = 0;
    while (j < text.size() && marker_at(text, j) && is_digit_char(marker_char(text, j))) {
      n = (n * 16 + (marker_char(text, j) - kMarkDigit0)) & 0xFFFFFFFFu;
      ++digits;
      j += 3;
    }
    // A lead without digits yields no piece, which is how the kMarkEnd after a number drops out on
    // the next round.
    if (digits > 0) {
      if (lead == kMarkOpen) out.push_back({MarkerPiece::Kind::open, {}, static_cast<std::uint32_t>(n)});
      if (lead == kMarkClose) out.push_back({MarkerPiece::Kind::close, {}, static_cast<std::uint32_t>(n)});
      if (lead == kMarkPoint) out.push_back({MarkerPiece::Kind::point, {}, static_cast<std::uint32_t>(n)});
    }
    i = j;
  }
  return out;
}

std::vector<std::uint32_t> marker_numbers(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (const MarkerPiece& p : split_markers(text))
    if (p.kind != MarkerPiece::Kind::text) out.push_back(p.n);
  return out;
}

MarkedText mark_for_export(std::string_view text, CompileSuggestions suggestions, bool keep_comments,
                           const SkipSet& skip) {
  std::string clean = strip_markers(text);
  std::vector<CriticMark> marks = critic::scan_marks(clean);
  Rewriter r{clean, marks, suggestions, keep_comments, skip, {}, 0};
  // The text between marks is copied as it stands (HTML comments included:
  // the export shows them as text).
  std::string out;
  out.reserve(clean.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // A mark that starts inside one already written is passed over, or its text would come out
    // twice.
    if (marks[i].start < pos) continue;
    out.append(clean, pos, marks[i].start - pos);
    r.write(i, marks[i], out);
    pos = marks[i].end;
  }
  out.append(clean, pos, std::string::npos);
  return {std::move(out), std::move(r.items)};
}

}  // namespace zazuv::export_
