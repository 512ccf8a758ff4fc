/*
 * Turns a title and body into a short signature and judges from two signatures how much of the
 * text changed. The text is split into words, overlapping runs of three words are hashed, and each
 * of 64 slots keeps the smallest remixed hash. fingerprint writes the result as text, and
 * parse_fingerprint reads it back for is_near. Signatures compare only when made with the same
 * word rules, run length and mixing constants, so changing these calls for a new prefix.
 */
#include "core/ai/memfile.hpp"

#include <limits>
#include <vector>

#include "base/hash/blake3.hpp"
#include "base/unicode.hpp"
#include "core/ai/search_tokens.hpp"

namespace zazuv::memfile {
namespace {

constexpr std::string_view kPrefix = "v1:";
constexpr size_t kSlots = 64;

std::string lower_char(char32_t c) {
  if (c < 0x80) {
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return std::string(1, a);
  }
  std::string one;
  unicode::append_utf8(one, c);
  return unicode::to_lower(one);
}

// Words as the fingerprint sees them: lower-cased runs of letters and digits
// and CJK characters alone; no normalisation.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : unicode::to_utf32(text)) {
    if (memory::is_word_by_itself(c)) {
      // A moved-from string has no promised content, hence the clear before the next word is
      // collected.
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
      std::string one;
      unicode::append_utf8(one, c);
      words.push_back(std::move(one));
    } else if (memory::is_alphanumeric(c)) {
      word += lower_char(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::uint64_t shingle_hash(std::string_view shingle) {
  hash::Digest d = hash::blake3(shingle);
  std::uint64_t h = 0;
  // Reads the first eight digest bytes as a little-endian number, whatever the machine's own byte
  // order.
  for (int i = 7; i >= 0; --i) h = (h << 8) | d[static_cast<size_t>(i)];
  return h;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint64_t splitmix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

Fingerprint fingerprint_words(std::string_view title, std::string_view body) {
  std::string text;
  text.reserve(title.size() + 1 + body.size());
  text.append(title).append("\n").append(body);
  const std::vector<std::string> words = words_of(text);

  std::vector<std::uint64_t> hashes;
  const size_t n = words.size();
  // Fewer than three words give one shingle of what there is; otherwise n words give n - 2, so
  // five words give three.
  const size_t len = n < 3 ? n : 3;
  if (n == 0) {
    hashes.push_back(0);
  } else {
    for (size_t i = 0; i + len <= n; ++i) {
      std::string shingle = words[i];
      for (size_t k = 1; k < len; ++k) shingle.append(" ").append(words[i + k]);
      hashes.push_back(shingle_hash(shingle));
    }
  }

  Fingerprint fp{};
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  fp[0] = static_cast<std::uint32_t>(hashes.size() > kMax32 ? kMax32 : hashes.size());
  for (size_t i = 0; i < kSlots; ++i) {
    const std::uint64_t seed = splitmix64(i);
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t h : hashes) {
      // The slot's seed gives each slot its own ordering of the same hashes. The minimum is found
      // on all 64 bits and cut to 32 only afterwards.
      std::uint64_t v = splitmix64(h ^ seed);
      if (v < best) best = v;
    }
    fp[i + 1] = static_cast<std::uint32_t>(best & 0xFFFFFFFFu);
  }
  return fp;
}

std::string fingerprint(std::string_view title, std::string_view body) {
  static constexpr char hex[] = "0123456789abcdef";
  Fingerprint fp = fingerprint_words(title, body);
  std::string out(kPrefix);
  for (std::uint32_t w : fp)
    for (int shift = 28; shift >= 0; shift -= 4) out += hex[(w >> shift) & 0xF];
  return out;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  // The exact length keeps every index in the loops below within the text.
  if (text.size() != 65 * 8) return std::nullopt;
  Fingerprint fp{};
  for (size_t w = 0; w < 65; ++w) {
    std::uint32_t v = 0;
    for (size_t k = 0; k < 8; ++k) {
      int d = hex_digit(text[w * 8 + k]);
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    fp[w] = v;
  }
  return fp;
}

bool is_near(const Fingerprint& stored, const Fingerprint& now) {
  // A count of 2 or less means at most four words, too few for the slots to tell an edit from a
  // rewrite.
  if (stored[0] <= 2) return false;
  size_t same = 0;
  for (size_t i = 1; i <= kSlots; ++i) same += stored[i] == now[i];
  const double j = static_cast<double>(same) / kSlots;
  if (j >= 0.85) return true;
  if (j < 0.5) return false;
  // With j as the shared part of the union, this estimates the shingles found in just one of the
  // texts. Counts of 50 and 50 with 51 equal slots give j = 0.797 and about 11.3, which is near;
  // 48 equal slots give 14.3, which is not.
  const double differing = (1 - j) * (static_cast<double>(stored[0]) + static_cast<double>(now[0])) / (1 + j);
  return differing <= 12;
}

}  // namespace zazuv::memfile
