#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "core/diff/diff.hpp"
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

void ascii_chars(std::string_view text, std::vector<std::string_view>& out) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    out.push_back(text.substr(i, len));
    i += len;
  }
}

// Grapheme clusters; code points stand in when ICU has no segmenter.
void clusters(std::string_view text, std::vector<std::string_view>& out) {
  icu::BreakIterator* bi = text::grapheme_iterator();
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  if (bi != nullptr) {
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    bi->setText(&ut, status);
  }
  if (bi == nullptr || U_FAILURE(status)) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = text::decode_at(text, i).len;
      out.push_back(text.substr(i, len));
      i += len;
    }
  } else {
    std::size_t start = 0;
    for (std::int32_t e = bi->following(0); e != icu::BreakIterator::DONE && start < text.size(); e = bi->next()) {
      const auto end = static_cast<std::size_t>(e);
      out.push_back(text.substr(start, end - start));
      start = end;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    bi->setText(icu::UnicodeString());
  }
  utext_close(&ut);
}

bool is_joiner(char32_t c) { return c == U'\'' || c == U'-' || c == U'\u2019'; }

void words(std::string_view text, std::vector<std::string_view>& out) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const text::Decoded d = text::decode_at(text, i);
    i += d.len;
    if (text::is_white_space(d.cp)) {
      while (i < n) {
        const text::Decoded next = text::decode_at(text, i);
        if (!text::is_white_space(next.cp)) break;
        i += next.len;
      }
    } else if (is_word_char(d.cp)) {
      while (i < n) {
        const text::Decoded next = text::decode_at(text, i);
        if (is_word_char(next.cp)) {
          i += next.len;
          continue;
        }
        if (!is_joiner(next.cp) || i + next.len >= n) break;
        const text::Decoded after = text::decode_at(text, i + next.len);
        if (!is_word_char(after.cp)) break;
        i += next.len + after.len;
      }
    }
    out.push_back(text.substr(start, i - start));
  }
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return text::is_ascii_alnum(static_cast<unsigned char>(c));
  if (counts::is_cjk_char(c)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

std::vector<std::string_view> tokenize(std::string_view text, DiffGranularity granularity) {
  std::vector<std::string_view> out;
  if (granularity == DiffGranularity::word) {
    words(text, out);
  } else if (all_ascii(text)) {
    ascii_chars(text, out);
  } else {
    clusters(text, out);
  }
  return out;
}

}  // namespace zazuv::diff
