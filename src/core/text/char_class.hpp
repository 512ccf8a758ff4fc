#pragma once
// Character tests shared by the text services: UTF-8 stepping and the few
// Unicode properties the counters and the markup stripper ask about. ASCII is
// answered from tables; everything else asks ICU.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/unicode.hpp"

namespace zazuv::text {

// One decoded code point and the byte length it took. Invalid UTF-8 yields
// U+FFFD for one byte, the same as ICU's converters, so that later steps never
// stall on a broken sequence.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

inline Decoded decode_at(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  if (p[i] < 0x80) return {p[i], 1};
  std::int32_t at = static_cast<std::int32_t>(i);
  const auto n = static_cast<std::int32_t>(s.size());
  UChar32 c;
  U8_NEXT(p, at, n, c);
  if (c < 0) return {0xFFFD, static_cast<std::size_t>(at) - i};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(at) - i};
}

// The code point that ends just before byte `end` (which must be > 0).
inline Decoded decode_before(std::string_view s, std::size_t end) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  if (p[end - 1] < 0x80) return {p[end - 1], 1};
  std::int32_t at = static_cast<std::int32_t>(end);
  UChar32 c;
  U8_PREV(p, 0, at, c);
  if (c < 0) return {0xFFFD, end - static_cast<std::size_t>(at)};
  return {static_cast<char32_t>(c), end - static_cast<std::size_t>(at)};
}

constexpr bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Unicode White_Space.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return is_ascii_space(static_cast<unsigned char>(c));
  return unicode::is_white_space(c);
}

// Unicode Alphabetic or a number (general category N).
inline bool is_alnum(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto uc = static_cast<UChar32>(c);
  return u_isUAlphabetic(uc) || (U_GET_GC_MASK(uc) & U_GC_N_MASK) != 0;
}

// ASCII punctuation: 33-47, 58-64, 91-96 and 123-126.
constexpr bool is_ascii_punct(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

constexpr bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The noncharacters other parts of the text put in as invisible markers.
constexpr bool is_hidden_marker(char32_t c) { return c >= 0xFDD0 && c <= 0xFDEF; }

// The properties the counters ask about, in one lookup.
enum CharProp : std::uint8_t {
  kPropWhite = 1,      // White_Space
  kPropAlnum = 2,      // Alphabetic, or a number
  kPropEndsAlone = 4,  // Grapheme_Cluster_Break Other (or ASCII): only an
                       // extender can join the next code point to it
  kPropExtends = 8,    // Grapheme_Cluster_Break Extend, ZWJ or SpacingMark
};

std::uint8_t compute_char_props(char32_t c);
// The properties of the 256 code points of BMP page c >> 8, built on first
// use and kept for the life of the process.
const std::uint8_t* char_props_page(char32_t c);

inline std::uint8_t char_props(char32_t c) {
  if (c < 0x10000) return char_props_page(c)[c & 0xFF];
  // Han ideographs of the supplementary planes: letters that stand alone.
  if (c >= 0x20000 && c <= 0x3134F) return kPropAlnum | kPropEndsAlone;
  return compute_char_props(c);
}

// Trims Unicode White_Space at either end.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace zazuv::text
