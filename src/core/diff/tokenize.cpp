#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/diff/diff.hpp"
#include "core/diff/token_starts.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"
#include "core/text/grapheme.hpp"

namespace zazuv::diff {
namespace {

// Token starts collected a block at a time and handed on while the block
// is still in the cache.
class StartsOut {
 public:
  StartsOut(StartsSink sink, void* context) : sink_(sink), context_(context) {}
  ~StartsOut() { flush(); }
  StartsOut(const StartsOut&) = delete;
  StartsOut& operator=(const StartsOut&) = delete;

  void push_back(std::size_t start) {
    block_[size_++] = start;
    if (size_ == kBlock) flush();
  }

  void flush() {
    if (size_ != 0) sink_(context_, block_.data(), size_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 2048;
  StartsSink sink_;
  void* context_;
  std::array<std::size_t, kBlock> block_;
  std::size_t size_ = 0;
};

bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

void ascii_chars(std::string_view text, StartsOut& starts) {
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  }
}

// Grapheme clusters; code points stand in when ICU has no segmenter.
void clusters(std::string_view text, StartsOut& starts) {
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

// Character by character, a token starts wherever the class changes, and
// at every character that is neither blank nor part of a word. A joiner
// belongs to the word it stands in, between two word characters.
struct WordCutter {
  WordClass current = WordClass::other;  // of the character before

  // The character at byte i, of `len` bytes; true when it starts a token.
  bool starts_at(std::string_view text, std::size_t i, std::size_t& len) {
    WordClass c = class_at(text, i, len);
    if (c == WordClass::joiner) {
      std::size_t after_len;
      const bool joins =
          current == WordClass::word && i + len < text.size() && class_at(text, i + len, after_len) == WordClass::word;
      c = joins ? WordClass::word : WordClass::other;
    }
    const bool start = c == WordClass::other || c != current;
    current = c;
    return start;
  }

#if defined(__SSE2__)
  // Sixteen ASCII bytes at once, as bit masks of their classes: the same
  // rules, given the class of the byte before and the one after.
  std::uint32_t starts_in_block(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto at_most = [](__m128i x, char top) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(top)), x); };
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i word = _mm_or_si128(at_most(_mm_sub_epi8(v, _mm_set1_epi8('0')), 9),
                                      at_most(_mm_sub_epi8(lower, _mm_set1_epi8('a')), 25));
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), at_most(_mm_sub_epi8(v, _mm_set1_epi8('\t')), 4));
    const __m128i joiner = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const auto mask = [](__m128i x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); };
    const std::uint32_t was_word = current == WordClass::word ? 1 : 0;
    const std::uint32_t was_space = current == WordClass::space ? 1 : 0;
    const std::uint32_t next_word = kAsciiClass[static_cast<unsigned char>(p[16])] == WordClass::word ? 1 : 0;
    const std::uint32_t w = mask(word), s = mask(space), j = mask(joiner);
    const std::uint32_t joined = j & ((w << 1) | was_word) & ((w >> 1) | (next_word << 15));
    const std::uint32_t in_word = w | joined;
    const std::uint32_t other = ~(in_word | s) & 0xFFFF;
    const std::uint32_t starts = other | (in_word & ~((in_word << 1) | was_word)) | (s & ~((s << 1) | was_space));
    current = (in_word >> 15) != 0 ? WordClass::word : (s >> 15) != 0 ? WordClass::space : WordClass::other;
    return starts & 0xFFFF;
  }

  static bool ascii_block(const char* p) {
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0 &&
           static_cast<unsigned char>(p[16]) < 0x80;
  }
#endif
};

void words(std::string_view text, StartsOut& starts) {
  const std::size_t n = text.size();
  WordCutter cutter;
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Whole blocks of ASCII, with the byte after each block to look at.
    for (; i + 17 <= n && WordCutter::ascii_block(text.data() + i); i += 16) {
      for (std::uint32_t m = cutter.starts_in_block(text.data() + i); m != 0; m &= m - 1) {
        starts.push_back(i + static_cast<std::size_t>(std::countr_zero(m)));
      }
    }
    if (i >= n) break;
#endif
    std::size_t len;
    if (cutter.starts_at(text, i, len)) starts.push_back(i);
    i += len;
  }
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return text::is_ascii_alnum(static_cast<unsigned char>(c));
  if (counts::is_cjk_char(c)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

void token_starts(std::string_view text, DiffGranularity granularity, StartsSink sink, void* context) {
  StartsOut starts(sink, context);
  if (granularity == DiffGranularity::word) {
    words(text, starts);
  } else if (all_ascii(text)) {
    ascii_chars(text, starts);
  } else {
    clusters(text, starts);
  }
}

std::vector<std::string_view> tokenize(std::string_view text, DiffGranularity granularity) {
  std::vector<std::string_view> out;
  out.reserve(granularity == DiffGranularity::word ? text.size() / 3 + 1 : text.size());
  each_token(text, granularity,
             [&](std::size_t from, std::size_t to) { out.push_back(text.substr(from, to - from)); });
  return out;
}

}  // namespace zazuv::diff
