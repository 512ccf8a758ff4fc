/*
 * Puts soft hyphens into text by cutting words into vowel and consonant units and breaking between
 * vowels. hyphenate_text walks the UTF-8 text, gathers each run of letters and digits, and uses
 * the byte offsets from break_points to place the hyphens; everything between words is copied as
 * it is.
 */
#include "core/export/pdf/hyphen_id.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zazuv::hyphen_id {

namespace {

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `list` holds two-letter pairs one space apart, hence the step of 3.
bool pairs(char a, char b, std::string_view list) {
  for (std::size_t i = 0; i + 1 < list.size(); i += 3)
    if (list[i] == a && list[i + 1] == b) return true;
  return false;
}

struct Unit {
  std::size_t start;
  std::size_t len;
  bool vowel;
};

bool word_char(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::vector<std::size_t> break_points(std::string_view word) {
  std::string w;
  for (char c : word) {
    char l = lower(c);
    // One digit, accented letter or other non-ASCII byte leaves the whole word unbroken.
    if (l < 'a' || l > 'z') return {};
    w.push_back(l);
  }
  std::vector<Unit> units;
  for (std::size_t i = 0; i < w.size();) {
    bool v = is_vowel(w[i]);
    bool two = i + 1 < w.size() && (v ? pairs(w[i], w[i + 1], "ai au ei oi") : pairs(w[i], w[i + 1], "kh sy ny ng"));
    units.push_back({i, two ? 2u : 1u, v});
    i += two ? 2 : 1;
  }
  std::vector<std::size_t> out;
  // units.size() stands for "no vowel yet", as no unit has that index.
  std::size_t prev_vowel = units.size();
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (!units[k].vowel) continue;
    if (prev_vowel != units.size()) {
      std::size_t between = k - prev_vowel - 1;
      // Adjacent vowels split between them, one consonant goes to the next syllable, and of two or
      // more the first stays behind: "makanan" gives 2 and 4 (ma-ka-nan), "bintang" gives 3
      // (bin-tang, with ng as one unit), "instruksi" gives 2 (in-struksi).
      std::size_t at = between == 0   ? units[k].start
                       : between == 1 ? units[prev_vowel + 1].start
                                      : units[prev_vowel + 2].start;
      // Keeps at least two letters before a break and three after it, so "buah" stays whole: its
      // break at 2 would leave only two.
      if (at >= 2 && w.size() - at >= 3) out.push_back(at);
    }
    prev_vowel = k;
  }
  return out;
}

std::string hyphenate_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t word_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    std::string_view word = text.substr(word_start, end - word_start);
    std::size_t from = 0;
    for (std::size_t at : break_points(word)) {
      out.append(word.substr(from, at - from));
      out.append("\xC2\xAD");
      from = at;
    }
    out.append(word.substr(from));
    word_start = std::string_view::npos;
  };
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // Malformed UTF-8 gives a negative c; it ends the word and its bytes are copied unchanged.
    if (c >= 0 && word_char(c)) {
      if (word_start == std::string_view::npos) word_start = static_cast<std::size_t>(at);
      continue;
    }
    flush(static_cast<std::size_t>(at));
    out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
  }
  // A word that runs to the end of the text has no following character to flush it.
  flush(text.size());
  return out;
}

}  // namespace zazuv::hyphen_id
