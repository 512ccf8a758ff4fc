#include "core/text/counts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/text/char_class.hpp"
#include "core/text/grapheme.hpp"
#include "core/text/strip_markup.hpp"

namespace zazuv::counts {
namespace {

std::uint32_t clamp_u32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// ASCII tables for the word counter: whether a byte continues a piece (is
// no separator), and whether it is a letter or digit.
constexpr std::array<std::uint8_t, 128> kAsciiInPiece = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = text::is_ascii_space(static_cast<unsigned char>(c)) ? 0 : 1;
  return t;
}();
constexpr std::array<std::uint8_t, 128> kAsciiAlnum = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = text::is_ascii_alnum(static_cast<unsigned char>(c)) ? 1 : 0;
  return t;
}();

std::size_t count_ascii_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += kAsciiInPiece[static_cast<unsigned char>(c) & 0x7F];
  return n;
}

bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

bool counts_as_char(char32_t c) {
  return (text::char_props(c) & text::kPropWhite) == 0 && !text::is_hidden_marker(c);
}

bool extends_previous(char32_t c) { return (text::char_props(c) & text::kPropExtends) != 0; }

// Whether a cluster that starts with this code point can only grow by code
// points that extend it: ASCII and the Grapheme_Cluster_Break value Other,
// which is most letters, Han and kana. Prepend, Hangul jamo, regional
// indicators, ZWJ and the extenders themselves take part in wider rules.
bool ends_unless_extended(char32_t c) { return (text::char_props(c) & text::kPropEndsAlone) != 0; }

// Whether the code point at the boundary b is a cluster by itself.
bool settled_at(std::string_view s, std::size_t b) {
  const text::Decoded d = text::decode_at(s, b);
  const std::size_t next = b + d.len;
  return ends_unless_extended(d.cp) && (next == s.size() || !extends_previous(text::decode_at(s, next).cp));
}

bool cluster_counts(std::string_view cluster) {
  for (std::size_t i = 0; i < cluster.size();) {
    const text::Decoded d = text::decode_at(cluster, i);
    if (counts_as_char(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// Walks clusters with the segmenter from the boundary b until the shortcut of
// count_clusters applies again; gives the boundary where it stopped.
std::size_t count_segmented(std::string_view s, std::size_t b, icu::BreakIterator& bi, std::size_t& count) {
  const std::size_t n = s.size();
  std::int32_t e = bi.following(static_cast<std::int32_t>(b));
  while (true) {
    const std::size_t end = (e == icu::BreakIterator::DONE) ? n : static_cast<std::size_t>(e);
    if (cluster_counts(s.substr(b, end - b))) ++count;
    b = end;
    if (b >= n || settled_at(s, b)) return b;
    e = bi.next();
  }
}

// Counts clusters without the segmenter where the pair of code points at a
// cluster start settles the boundary by itself (the common case: ASCII,
// accented letters, Han and kana), and hands the rest to the segmenter until
// such a pair comes again. CR LF may be split by the shortcut; both are white
// space, so the count does not change.
std::size_t count_clusters(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  icu::BreakIterator* bi = nullptr;
  bool no_segmenter = false;
  UText ut = UTEXT_INITIALIZER;
  std::size_t count = 0;
  std::size_t i = 0;  // always a cluster boundary
  while (i < n) {
    if (p[i] < 0x80 && (i + 1 == n || p[i + 1] < 0x80)) {
      for (; i + 1 < n && p[i] < 0x80 && p[i + 1] < 0x80; ++i) count += kAsciiInPiece[p[i]];
      if (i + 1 == n && p[i] < 0x80) {
        count += kAsciiInPiece[p[i]];
        ++i;
      }
      continue;
    }
    const text::Decoded d = text::decode_at(s, i);
    if (settled_at(s, i)) {
      count += counts_as_char(d.cp) ? 1 : 0;
      i += d.len;
      continue;
    }
    if (bi == nullptr && !no_segmenter) {
      UErrorCode status = U_ZERO_ERROR;
      bi = text::grapheme_iterator();
      if (bi != nullptr) {
        utext_openUTF8(&ut, s.data(), static_cast<int64_t>(n), &status);
        bi->setText(&ut, status);
      }
      if (bi == nullptr || U_FAILURE(status)) {
        no_segmenter = true;
        bi = nullptr;
      }
    }
    if (bi == nullptr) {  // no segmenter: code points stand in
      count += counts_as_char(d.cp) ? 1 : 0;
      i += d.len;
      continue;
    }
    i = count_segmented(s, i, *bi, count);
  }
  if (bi != nullptr) {
    // Leave no pointer into the caller's text behind in the thread's iterator.
    bi->setText(icu::UnicodeString());
  }
  utext_close(&ut);
  return count;
}

}  // namespace

bool is_cjk_char(char32_t c) {
  return c == 0x3005 || c == 0x3007 || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3134F);
}

std::uint32_t count_words(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t words = 0;
  // 1 inside a run of non-CJK, non-separator characters that holds a letter
  // or digit; such a run is one word when it ends.
  unsigned alnum_run = 0;
  for (std::size_t i = 0; i < n;) {
    // ASCII without branches: most text is ASCII.
    for (; i < n && p[i] < 0x80; ++i) {
      const unsigned in_piece = kAsciiInPiece[p[i]];
      words += alnum_run & (in_piece ^ 1u);
      alnum_run = (alnum_run | kAsciiAlnum[p[i]]) & in_piece;
    }
    if (i == n) break;
    const text::Decoded d = text::decode_at(s, i);
    i += d.len;
    const char32_t c = d.cp;
    if (c == 0x2013 || c == 0x2014 || c == 0x2026 || (text::char_props(c) & text::kPropWhite) != 0) {
      words += alnum_run;
      alnum_run = 0;
    } else if (is_cjk_char(c)) {
      words += alnum_run + 1;
      alnum_run = 0;
    } else if ((text::char_props(c) & text::kPropAlnum) != 0) {
      alnum_run = 1;
    }
  }
  words += alnum_run;
  return clamp_u32(words);
}

std::uint32_t count_chars(std::string_view s) {
  if (all_ascii(s)) return clamp_u32(count_ascii_chars(s));
  return clamp_u32(count_clusters(s));
}

std::string strip_markup(std::string_view text) {
  std::string out;
  text::strip_markup_into(text, out);
  return out;
}

Counts count_text(std::string_view text) {
  std::string stripped;
  text::strip_markup_into(text, stripped);
  return Counts{count_words(stripped), count_chars(stripped)};
}

}  // namespace zazuv::counts
