/*
 * Brings names to a common written form, spells out their macron vowels and orders strings as
 * UTF-16 would. Text is decoded to code points, worked on there and encoded again. The macron step
 * knows only precomposed letters, so a letter with a separate combining macron has to go through
 * the whitespace step first, whose NFC joins the two.
 */
#include "core/codex/name_fold.hpp"

#include <array>

#include "base/unicode.hpp"

namespace zazuv::matcher {
namespace {

bool is_collapsed_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

struct MacronVowel {
  char32_t letter;
  const char* plain;
  const char* doubled;
};

// A long o doubles to "ou", not "oo", and a capital keeps only its first letter upper case.
constexpr std::array<MacronVowel, 10> kMacrons{{
    {0x0101, "a", "aa"}, {0x0113, "e", "ee"}, {0x012B, "i", "ii"}, {0x014D, "o", "ou"}, {0x016B, "u", "uu"},
    {0x0100, "A", "Aa"}, {0x0112, "E", "Ee"}, {0x012A, "I", "Ii"}, {0x014C, "O", "Ou"}, {0x016A, "U", "Uu"},
}};

const MacronVowel* macron_of(char32_t c) {
  for (const auto& m : kMacrons) {
    if (m.letter == c) return &m;
  }
  return nullptr;
}

// Code units of a code point in UTF-16, and the first unit (enough to order
// surrogate pairs against everything else).
char16_t first_unit(char32_t c) {
  if (c < 0x10000) return static_cast<char16_t>(c);
  // U+1F600 gives 0xD83D here and 0xDE00 in second_unit, which holds only for code points from
  // 0x10000 up.
  return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
}
char16_t second_unit(char32_t c) { return static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)); }

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  const std::u32string chars = unicode::to_utf32(unicode::trim_white_space(unicode::nfc(text)));
  std::string out;
  out.reserve(chars.size());
  bool in_space = false;
  for (char32_t c : chars) {
    if (is_collapsed_space(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
      continue;
    }
    in_space = false;
    unicode::append_utf8(out, c);
  }
  return out;
}

std::vector<std::string> macron_variants(std::string_view text) {
  const std::u32string chars = unicode::to_utf32(text);
  bool any = false;
  for (char32_t c : chars) any = any || macron_of(c) != nullptr;
  if (!any) return {std::string(text)};
  std::string plain, doubled;
  for (char32_t c : chars) {
    if (const MacronVowel* m = macron_of(c)) {
      plain += m->plain;
      doubled += m->doubled;
    } else {
      unicode::append_utf8(plain, c);
      unicode::append_utf8(doubled, c);
    }
  }
  // "Tōkyō" gives "Tōkyō", "Tokyo" and "Toukyou"; one spelling applies to the whole text, so
  // "Toukyo" is not produced.
  return {std::string(text), std::move(plain), std::move(doubled)};
}

std::size_t utf16_len(std::string_view text) { return unicode::utf16_length(text); }

// Differs from code point order: U+10000 starts with 0xD800 and so sorts before U+FF5E.
std::strong_ordering utf16_cmp(std::string_view a, std::string_view b) {
  const std::u32string x = unicode::to_utf32(a);
  const std::u32string y = unicode::to_utf32(b);
  std::size_t i = 0;
  for (; i < x.size() && i < y.size(); ++i) {
    if (x[i] == y[i]) continue;
    const char16_t ux = first_unit(x[i]);
    const char16_t uy = first_unit(y[i]);
    if (ux != uy) return ux <=> uy;
    // Both outside the BMP with the same high surrogate.
    return second_unit(x[i]) <=> second_unit(y[i]);
  }
  // Here one text is a prefix of the other, so the shorter comes first.
  return x.size() <=> y.size();
}

int case_rank(AliasCase c) {
  switch (c) {
    case AliasCase::sensitive: return 0;
    case AliasCase::auto_: return 1;
    case AliasCase::insensitive: return 2;
  }
  return 1;
}

}  // namespace zazuv::matcher
