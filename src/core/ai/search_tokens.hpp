#pragma once
// The search tokens of a text: NFC, lower-cased, runs of letters and digits,
// and every CJK ideograph, kana or Hangul syllable a token by itself.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zazuv::memory {

// True for the characters that make a word by themselves (CJK, kana, Hangul).
bool is_word_by_itself(char32_t c);
// Unicode letters and digits (the Alphabetic property, or a number category).
bool is_alphanumeric(char32_t c);

namespace detail {

// Per byte: an ASCII letter or digit lower-cased, 0 for any other ASCII byte.
inline constexpr std::array<char, 128> kAsciiTokenBytes = [] {
  std::array<char, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c - 'A' + 'a');
  return t;
}();

inline bool is_ascii_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The position of the first byte from `from` on that is not ASCII, or the size.
inline std::size_t find_non_ascii(std::string_view text, std::size_t from) {
  const char* p = text.data();
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return i;
  return text.size();
}

// The bytes of a block of up to 64 ASCII bytes lower-cased into `out` (0 for
// a byte that is no part of a token), and a bit per byte that is.
inline std::uint64_t token_bits_portable(const char* in, std::size_t size, char* out) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char t = kAsciiTokenBytes[static_cast<unsigned char>(in[i]) & 0x7F];
    out[i] = t;
    bits |= std::uint64_t(t != 0) << i;
  }
  return bits;
}

#if defined(__SSE2__)
inline std::uint64_t token_bits_sse2(const char* in, std::size_t size, char* out) {
  if (size < 64) return token_bits_portable(in, size, out);
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i lowered = _mm_or_si128(_mm_and_si128(letter, folded), _mm_and_si128(digit, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), lowered);
    bits |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(letter, digit)))) << (16 * k);
  }
  return bits;
}
#endif

inline std::uint64_t token_bits(const char* in, std::size_t size, char* out) {
#if defined(__SSE2__)
  return token_bits_sse2(in, size, out);
#else
  return token_bits_portable(in, size, out);
#endif
}

// The tokens of ASCII text, lower-cased into `out` (room for the text's
// size): the runs of set bits of each block, found a word of bits at a time.
template <typename Emit>
void ascii_tokens(std::string_view text, char* out, Emit& emit) {
  const std::size_t n = text.size();
  std::size_t start = 0;  // of the token not yet ended
  bool open = false;
  std::uint64_t previous = 0;  // the last bit of the block before
  for (std::size_t base = 0; base < n; base += 64) {
    const std::size_t size = n - base < 64 ? n - base : 64;
    const std::uint64_t bits = token_bits(text.data() + base, size, out + base);
    std::uint64_t starts = bits & ~((bits << 1) | previous);
    std::uint64_t ends = ~bits & ((bits << 1) | previous);
    if (size < 64) ends &= (std::uint64_t(1) << size) - 1;
    previous = bits >> 63;
    // Starts and ends alternate, an end first while a token is open.
    while (starts | ends) {
      if (!open) {
        start = base + static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        open = true;
      } else {
        const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(ends));
        ends &= ends - 1;
        open = false;
        emit(std::string_view(out + start, end - start));
      }
    }
  }
  if (open) emit(std::string_view(out + start, n - start));
}

using EmitFn = void (*)(void* context, std::string_view token);
// The tokens of text that is not all ASCII, cut at ASCII spaces: through a
// table of what ICU gives for each character where the text allows it, else
// each piece between spaces that the table cannot read through ICU.
void unicode_tokens(std::string_view text, EmitFn emit, void* context);
// Through ICU alone: the text normalised, then lower-cased as a whole.
void icu_tokens(std::string_view text, EmitFn emit, void* context);

}  // namespace detail

// Calls `emit(std::string_view)` for each token in text order, repeats
// included; the view lasts only for the call. Bytes that are not UTF-8 read
// as U+FFFD.
//
// ASCII text needs no normalisation and only ASCII case mapping. Text that
// is not is cut at ASCII white space: no character composes with a space
// under NFC and a space ends the context of every lower-case mapping, so the
// pieces between spaces that hold other bytes are read on their own with the
// same tokens as the whole text would give.
template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit) {
  if (text.empty()) return;
  std::string lowered(text.size(), '\0');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t other = detail::find_non_ascii(text, pos);
    if (other == text.size()) {
      detail::ascii_tokens(text.substr(pos), lowered.data() + pos, emit);
      return;
    }
    std::size_t start = other;
    while (start > pos && !detail::is_ascii_space(text[start - 1])) --start;
    std::size_t end = other;
    while (end < text.size() && !detail::is_ascii_space(text[end])) ++end;
    detail::ascii_tokens(text.substr(pos, start - pos), lowered.data() + pos, emit);
    using E = std::remove_reference_t<Emit>;
    detail::unicode_tokens(
        text.substr(start, end - start), [](void* e, std::string_view t) { (*static_cast<E*>(e))(t); },
        const_cast<void*>(static_cast<const void*>(&emit)));
    pos = end;
  }
}

void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& emit);
std::vector<std::string> search_tokens(std::string_view text);

}  // namespace zazuv::memory
