/*
 * Finds the parts of a text that are hidden in comments, cuts them out, converts between byte and
 * UTF-16 positions, and searches text whose spacing and accents may differ. Spans are half-open
 * byte ranges of the original text. For a search, normalize_with_map builds the normalized text
 * along with a map of its pieces, and find_occurrences uses that map to turn hits back into
 * original spans. Character walks go through decode, which moves at least one byte even on
 * malformed input, so the loops end.
 */
#include "core/ai/tasks/visible_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "core/text/critic.hpp"

namespace zazuv::place {
namespace {

// Decodes one character at `i`; invalid bytes stand for themselves.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  // `i` must lie inside the text. The lead byte's top bits give the length: 0xE2 shifted right by
  // 4 is 14, so three bytes.
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text, or broken by a byte that is no continuation byte,
  // falls back to length 1. This keeps the reads below within the text.
  if (i + len > s.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
  switch (len) {
    case 2: return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    // The bytes E2 82 AC give 0x2000, 0x80 and 0x2C, together U+20AC.
    case 3: return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    case 4:
      return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    default: return b;
  }
}

}  // namespace

// Returns sorted, non-overlapping ranges, which visible_text needs for its single pass.
std::vector<ByteSpan> hidden_ranges(std::string_view text) {
  std::vector<ByteSpan> spans;
  for (const auto& m : critic::scan_marks(text))
    if (m.kind == CriticKind::comment) spans.push_back({m.start, m.end});
  std::size_t at = 0;
  while ((at = text.find("<!--", at)) != std::string_view::npos) {
    // The search starts after the opening's four bytes, so its own dashes cannot count as part of
    // the close. An unclosed comment hides the rest of the text.
    std::size_t close = text.find("-->", at + 4);
    std::size_t end = close == std::string_view::npos ? text.size() : close + 3;
    spans.push_back({at, end});
    at = end;
  }
  std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.start < b.start; });
  std::vector<ByteSpan> merged;
  for (const ByteSpan& s : spans) {
    // Touching ranges are joined as well, and the larger end wins when one range lies inside
    // another: [0,10), [4,6) and [10,12) become [0,12).
    if (!merged.empty() && s.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::string visible_text(std::string_view text, std::size_t from, std::size_t to) {
  // Clamping `to` before `from` keeps from <= to, so a reversed range gives an empty string.
  to = std::min(to, text.size());
  from = std::min(from, to);
  std::string out;
  std::size_t at = from;
  // The whole text is scanned, not just the slice, because a comment may open before `from`. For
  // "ab<!--x-->cd" from 1 to 12 the hidden range is [2,10), and the result is "bcd".
  for (const ByteSpan& h : hidden_ranges(text)) {
    if (h.end <= at) continue;
    if (h.start >= to) break;
    if (h.start > at) out.append(text.substr(at, h.start - at));
    at = std::max(at, h.end);
    if (at >= to) break;
  }
  if (at < to) out.append(text.substr(at, to - at));
  return out;
}

std::string visible_text_all(std::string_view text) { return visible_text(text, 0, text.size()); }

std::size_t utf16_to_byte(std::string_view text, std::uint32_t offset) {
  std::uint64_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = decode(text, i, len);
    std::uint64_t w = c >= 0x10000 ? 2 : 1;
    // An offset between the two units of a surrogate pair goes back to the character's start: in
    // "a" plus an emoji, offset 2 gives byte 1. An offset past the end gives the text's size.
    if (units + w > offset) return i;
    units += w;
    i += len;
  }
  return text.size();
}

std::uint32_t byte_to_utf16(std::string_view text, std::size_t offset) {
  std::uint64_t units = 0;
  std::size_t i = 0;
  // A byte offset inside a character counts that character in full, so this rounds up where
  // utf16_to_byte rounds down. In "a" plus an emoji, byte 3 gives 3 units.
  while (i < text.size() && i < offset) {
    std::size_t len = 0;
    char32_t c = decode(text, i, len);
    units += c >= 0x10000 ? 2 : 1;
    i += len;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(units, 0xFFFFFFFFu));
}

// Half a mark is enough: a lone closing or the "~>" separator counts without its opening.
bool contains_critic_marker(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kMarkers = {"{++", "{--", "{~~", "{==", "{>>", "++}",
                                                                "--}", "~~}", "==}", "<<}", "~>"};
  return std::any_of(kMarkers.begin(), kMarkers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

// Puts text on one line with single spaces and no space at either end, then breaks up each "<<}",
// which would otherwise close a critic comment early.
std::string clean_comment_text(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    // With no open word this does nothing, so a run of white space adds a single space at most.
    if (word_start == std::string_view::npos) return;
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = decode(text, i, len);
    if (unicode::is_white_space(c)) {
      flush(i);
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  flush(text.size());
  std::string out;
  std::size_t at = 0;
  std::size_t hit;
  while ((hit = joined.find("<<}", at)) != std::string::npos) {
    out.append(joined, at, hit - at).append("<< }");
    at = hit + 3;
  }
  out.append(joined, at);
  return out;
}

// Each piece is either a run of white space, written as one space, or a character with the marks
// that follow it, written in NFC. "a", two spaces, then "e" with U+0301 gives pieces at normalized
// offsets 0, 1 and 2 that cover input bytes [0,1), [1,3) and [3,6).
NormalizedText normalize_with_map(std::string_view text) {
  NormalizedText out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = decode(text, i, len);
    NormalizedPiece piece{out.text.size(), i, i};
    if (unicode::is_white_space(c)) {
      std::size_t j = i + len;
      while (j < text.size()) {
        std::size_t l = 0;
        if (!unicode::is_white_space(decode(text, j, l))) break;
        j += l;
      }
      piece.input_end = j;
      out.text += ' ';
      i = j;
    } else {
      std::size_t j = i + len;
      while (j < text.size()) {
        std::size_t l = 0;
        char32_t d = decode(text, j, l);
        // Hangul vowel and final jamo have combining class 0 but can compose with the syllable
        // before them, so they are kept in the same piece by range.
        if (u_getCombiningClass(static_cast<UChar32>(d)) == 0 && !(d >= 0x1160 && d <= 0x11FF)) break;
        j += l;
      }
      piece.input_end = j;
      out.text += unicode::nfc(text.substr(i, j - i));
      i = j;
    }
    out.pieces.push_back(piece);
  }
  return out;
}

// The comparison is byte by byte, so the needle must be normalized in the same way as the
// haystack. Hits start at piece starts and may overlap: "aa" in "aaa" gives [0,2) and [1,3).
std::vector<ByteSpan> find_occurrences(const NormalizedText& haystack, std::string_view needle) {
  std::vector<ByteSpan> found;
  if (needle.empty()) return found;
  const auto& pieces = haystack.pieces;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    std::size_t start = pieces[p].norm_start;
    if (haystack.text.compare(start, needle.size(), needle) != 0) continue;
    std::size_t end = start + needle.size();
    // The piece that begins at `end`, or the end of the text.
    auto next = std::lower_bound(pieces.begin() + static_cast<std::ptrdiff_t>(p), pieces.end(), end,
                                 [](const NormalizedPiece& piece, std::size_t v) { return piece.norm_start < v; });
    // A hit that stops before the next piece begins would split a character from its mark. For "x"
    // in "x", U+0302, "y" the hit ends at 1 but the next piece begins at 3, so it is dropped.
    if (next != pieces.end() && next->norm_start != end) continue;
    // The needle is not empty, so `next` lies beyond piece p and there is a piece before it.
    const NormalizedPiece& last = *(next - 1);
    found.push_back({pieces[p].input_start, last.input_end});
  }
  return found;
}

}  // namespace zazuv::place
