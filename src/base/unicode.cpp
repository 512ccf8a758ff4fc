/*
 * Normalises, lower-cases, checks, measures and trims UTF-8 text, and converts it to and from code
 * points. ASCII input takes short paths where the result is the same, which avoids the round trip
 * through ICU's UTF-16 strings. The loops that decode by hand use U8_NEXT, which moves the index
 * past what it read and gives a negative value for an ill-formed part; each loop decides what that
 * value means. Trimming of other text goes through the two UTF-32 conversions.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zazuv::unicode {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString from_utf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string to_std(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU reports failure only for an unavailable data file or lack of memory;
// the text is then given back as it came (well-formed) rather than lost.
std::string normalize(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view utf8) {
  // ASCII is already in both normal forms, so there is nothing for ICU to change.
  if (is_ascii(utf8)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = instance(status);
  // Built before the status is looked at, because both failure paths below return it.
  const icu::UnicodeString src = from_utf8(utf8);
  if (U_FAILURE(status)) return to_std(src);
  icu::UnicodeString result = norm->normalize(src, status);
  if (U_FAILURE(status)) return to_std(src);
  return to_std(result);
}

}  // namespace

std::string nfc(std::string_view utf8) { return normalize(&icu::Normalizer2::getNFCInstance, utf8); }

std::string nfkd(std::string_view utf8) { return normalize(&icu::Normalizer2::getNFKDInstance, utf8); }

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString s = from_utf8(utf8);
  // The root locale keeps language rules out: under Turkish ones `I` would become a dotless i.
  s.toLower(icu::Locale::getRoot());
  return to_std(s);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto n = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads the word whatever the alignment of p + i.
      std::memcpy(&word, p + i, sizeof word);
      // The mask holds the top bit of each byte; if one is set, the word has a non-ASCII byte and
      // the decoder below takes over for one character. Byte order does not matter to this test.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // The inner loop may have stopped exactly at the end, where there is nothing left to decode.
    if (i >= n) break;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The shortest well-formed sequence at i (at most 4 bytes), else one
    // byte becomes the replacement character.
    std::size_t taken = 0;
    // Trying the shortest length first takes one character at a time. For the bytes E2 82 41 no
    // length from 1 to 3 works at E2, so it is replaced; 82 is replaced next, and 41 is kept as
    // `A`.
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      if (is_valid_utf8(bytes.substr(i, len))) {
        taken = len;
        break;
      }
    }
    if (taken == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, taken));
      i += taken;
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int64_t>(utf8.size());
  std::int64_t i = 0;
  std::size_t units = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Code points above U+FFFF need a surrogate pair. An ill-formed part has a negative c and
    // counts one unit, just as U+FFFD would.
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, which is what the mask picks out.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string trim_white_space(std::string_view utf8) {
  // ASCII text (most titles and names) is trimmed byte by byte: each byte
  // is its own character and the round trip below would give it back as is.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // For text that is all white space b runs up to e, and the result is empty.
    std::size_t b = 0, e = utf8.size();
    while (b < e && is_white_space(static_cast<char32_t>(utf8[b]))) ++b;
    while (e > b && is_white_space(static_cast<char32_t>(utf8[e - 1]))) --e;
    return std::string(utf8.substr(b, e - b));
  }
  // Trimming works on whole code points here because a white space character such as U+3000 takes
  // several bytes.
  std::u32string chars = to_utf32(utf8);
  std::size_t b = 0, e = chars.size();
  while (b < e && is_white_space(chars[b])) ++b;
  while (e > b && is_white_space(chars[e - 1])) --e;
  return to_utf8(std::u32string_view(chars).substr(b, e - b));
}

std::u32string to_utf32(std::string_view utf8) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto n = static_cast<std::int64_t>(utf8.size());
  std::int64_t i = 0;
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(utf8.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past the last code point have no UTF-8 form; replacing them keeps the
  // output well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Four bits, then six, then six: U+20AC gives E2, 82, AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  // One byte for each code point is the least it can take; text beyond ASCII makes the string
  // grow.
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace zazuv::unicode
