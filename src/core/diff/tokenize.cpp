#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <array>

#include "core/diff/diff.hpp"
#include "core/diff/token_starts.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"
#include "core/text/grapheme.hpp"

namespace zazuv::diff {
namespace {

bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

void ascii_chars(std::string_view text, std::vector<std::size_t>& starts) {
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  }
}

// Grapheme clusters; code points stand in when ICU has no segmenter.
void clusters(std::string_view text, std::vector<std::size_t>& starts) {
  icu::BreakIterator* bi = text::grapheme_iterator();
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  if (bi != nullptr) {
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    bi->setText(&ut, status);
  }
  if (bi == nullptr || U_FAILURE(status)) {
    for (std::size_t i = 0; i < text.size(); i += text::decode_at(text, i).len) starts.push_back(i);
  } else {
    std::size_t start = 0;
    for (std::int32_t e = bi->following(0); e != icu::BreakIterator::DONE && start < text.size(); e = bi->next()) {
      starts.push_back(start);
      start = static_cast<std::size_t>(e);
    }
    if (start < text.size()) starts.push_back(start);
    bi->setText(icu::UnicodeString());
  }
  utext_close(&ut);
}

// What a character is to the word tokenizer. A joiner (apostrophe, hyphen,
// right single quote) binds two word characters into one word.
enum class WordClass : std::uint8_t { other, space, word, joiner };

constexpr auto kAsciiClass = [] {
  std::array<WordClass, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const auto u = static_cast<unsigned char>(c);
    if (text::is_ascii_space(u)) t[c] = WordClass::space;
    else if (text::is_ascii_alnum(u)) t[c] = WordClass::word;
    else if (c == '\'' || c == '-') t[c] = WordClass::joiner;
  }
  return t;
}();

WordClass classify(char32_t c) {
  if (text::is_white_space(c)) return WordClass::space;
  if (is_word_char(c)) return WordClass::word;
  return c == U'\u2019' ? WordClass::joiner : WordClass::other;
}

// The class of the character at byte i and its length in bytes; ASCII from
// the table, the rest decoded.
inline WordClass class_at(std::string_view text, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    len = 1;
    return kAsciiClass[c];
  }
  const text::Decoded d = text::decode_at(text, i);
  len = d.len;
  return classify(d.cp);
}

void words(std::string_view text, std::vector<std::size_t>& starts) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    starts.push_back(i);
    std::size_t len;
    const WordClass first = class_at(text, i, len);
    i += len;
    if (first == WordClass::space) {
      while (i < n && class_at(text, i, len) == WordClass::space) i += len;
    } else if (first == WordClass::word) {
      while (i < n) {
        const WordClass next = class_at(text, i, len);
        if (next == WordClass::word) {
          i += len;
          continue;
        }
        if (next != WordClass::joiner || i + len >= n) break;
        std::size_t after_len;
        if (class_at(text, i + len, after_len) != WordClass::word) break;
        i += len + after_len;
      }
    }
  }
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return text::is_ascii_alnum(static_cast<unsigned char>(c));
  if (counts::is_cjk_char(c)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

void token_starts(std::string_view text, DiffGranularity granularity, std::vector<std::size_t>& starts) {
  starts.clear();
  if (granularity == DiffGranularity::word) {
    // About one token in four bytes of prose (a word and a space).
    starts.reserve(text.size() / 3 + 2);
    words(text, starts);
  } else {
    starts.reserve(text.size() + 1);
    if (all_ascii(text)) {
      ascii_chars(text, starts);
    } else {
      clusters(text, starts);
    }
  }
  starts.push_back(text.size());
}

std::vector<std::string_view> tokenize(std::string_view text, DiffGranularity granularity) {
  std::vector<std::size_t> starts;
  token_starts(text, granularity, starts);
  std::vector<std::string_view> out;
  out.reserve(starts.size() - 1);
  for (std::size_t t = 0; t + 1 < starts.size(); ++t) out.push_back(text.substr(starts[t], starts[t + 1] - starts[t]));
  return out;
}

}  // namespace zazuv::diff
