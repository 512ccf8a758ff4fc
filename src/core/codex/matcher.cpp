#include "core/codex/matcher.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <queue>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "base/unicode.hpp"
#include "core/search/find_hits.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"

namespace zazuv::matcher {

namespace {

unsigned char fold_byte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Three folded bytes as one of 65536 keys.
inline std::size_t triple_key(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t v = (std::uint32_t{a} << 16 | std::uint32_t{b} << 8 | c) * 0x9E3779B1u;
  return v >> 16;
}

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

bool is_word(char32_t c) { return fold::is_word_char(c); }

}  // namespace

// The first three bytes of the names, each byte place as two tables of
// eight buckets (by low and by high nibble): a name of bucket k can begin
// at a place only if bit k is set for each of its bytes there. Names are
// put in buckets by their first two folded bytes, so the three bytes of
// one bucket hang together far more than the bytes of all names do.
struct NameHeads {
  alignas(16) std::array<std::array<unsigned char, 16>, 3> lo{};
  alignas(16) std::array<std::array<unsigned char, 16>, 3> hi{};
  void add(std::size_t at, unsigned char c, unsigned char bucket) {
    lo[at][c & 15] |= bucket;
    hi[at][c >> 4] |= bucket;
  }
  void add_any(std::size_t at, unsigned char bucket) {
    for (auto& row : lo[at]) row |= bucket;
    for (auto& row : hi[at]) row |= bucket;
  }
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i heads_at(__m256i bytes, const NameHeads& heads, std::size_t at) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(heads.lo[at].data())));
  const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(heads.hi[at].data())));
  return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(bytes, nibble)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

// The places among the 32 bytes at p (p[-1] to p[33] readable) where the
// byte before is no ASCII letter or digit and the three bytes from there
// can begin a name of one bucket.
__attribute__((target("avx2"))) std::uint32_t places32_avx2(const unsigned char* p, const NameHeads& heads) {
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  const __m256i buckets =
      _mm256_and_si256(_mm256_and_si256(heads_at(b0, heads, 0), heads_at(b1, heads, 1)), heads_at(b2, heads, 2));
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(before, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i d = _mm256_sub_epi8(before, _mm256_set1_epi8('0'));
  const __m256i alnum = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(25)), l),
                                        _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d));
  const __m256i skip = _mm256_or_si256(alnum, _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256()));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(skip));
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Bytes of x that lie in [lo, hi], taken as signed.
__attribute__((target("avx2"))) inline __m256i bytes_in(__m256i x, int lo, int hi) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), x));
}

__attribute__((target("avx2"))) inline __m256i bytes_are(__m256i x, unsigned char b) {
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(b)));
}

struct Units {
  std::size_t bytes = 0;  // none: the plain count does not hold
  std::size_t units = 0;
};

// The UTF-16 units of the whole characters that begin in the 32 bytes at p
// (p[-2] readable, p the start of a character) when they are all of the
// kinds the plain count takes, each one unit: ASCII, two bytes led by
// C2-DF, three led by E1-EC or EE-EF.
__attribute__((target("avx2"))) inline Units units32_avx2(const unsigned char* p) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (_mm256_movemask_epi8(here) == 0) return {32, 32};
  const __m256i prev1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i prev2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
  // As signed bytes: continuations are -128..-65, leaders C2-FF are
  // -62..-1, three-byte leaders E0-EF are -32..-17.
  const __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), here);
  const __m256i odd =
      _mm256_or_si256(_mm256_or_si256(bytes_are(here, 0xC0), bytes_are(here, 0xC1)),
                      _mm256_or_si256(_mm256_or_si256(bytes_are(here, 0xE0), bytes_are(here, 0xED)), bytes_in(here, -16, -1)));
  // The bytes that must continue a character begun within the 32: what
  // stands before p was taken as whole characters already.
  const __m256i from1 = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i from2 = _mm256_setr_epi8(0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i wanted = _mm256_or_si256(_mm256_and_si256(bytes_in(prev1, -62, -1), from1),
                                         _mm256_and_si256(bytes_in(prev2, -32, -17), from2));
  const __m256i wrong = _mm256_or_si256(odd, _mm256_xor_si256(cont, wanted));
  if (!_mm256_testz_si256(wrong, wrong)) return {};
  const std::size_t units = 32 - static_cast<std::size_t>(std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(cont))));
  // A character running on past the 32 is left for the next look.
  if (p[31] >= 0xC2) return {31, units - 1};
  if (p[30] >= 0xE0 && p[30] <= 0xEF) return {30, units - 1};
  return {32, units};
}

// Counts whole 32-byte runs from `i` towards `end` while the plain count
// holds; `i` and `unit` move on.
__attribute__((target("avx2"))) void count_units_avx2(const unsigned char* p, std::size_t& i, std::size_t end,
                                                      std::size_t& unit) {
  while (end - i >= 32) {
    Units run;
    if (i >= 2) {
      run = units32_avx2(p + i);
    } else {
      // The two bytes before the text lead nothing.
      std::array<unsigned char, 34> padded{};
      std::memcpy(padded.data() + 2 - i, p, 32 + i);
      run = units32_avx2(padded.data() + 2);
    }
    if (run.bytes == 0) return;
    unit += run.units;
    i += run.bytes;
  }
}
#endif

// Aho-Corasick over bytes with ASCII letters folded to lower case; every
// occurrence is reported, overlapping ones included. Serves the names that
// do not begin with a word character, which may start anywhere.
class OverlapSearcher {
 public:
  OverlapSearcher(const std::vector<NamePattern>& patterns, const std::vector<std::size_t>& chosen) {
    nodes_.emplace_back();
    for (std::size_t p : chosen) add(patterns[p].text, p);
    root_.fill(0);
    for (const auto& [c, n] : nodes_[0].next) root_[c] = n;
    link();
  }

  // Old pattern p is now moved[p].
  void renumber(const std::vector<std::size_t>& moved) {
    for (Node& node : nodes_) {
      for (auto& [p, length] : node.outputs) p = moved[p];
    }
  }

  template <class Sink>
  void scan(std::string_view text, Sink&& sink) const {
    std::size_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = step(state, fold_byte(static_cast<unsigned char>(text[i])));
      for (std::size_t s = nodes_[state].outputs.empty() ? nodes_[state].dict : state; s != kNone;
           s = nodes_[s].dict) {
        for (const auto& [p, length] : nodes_[s].outputs) sink(NameMatch{i + 1 - length, i + 1, p});
      }
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Node {
    std::vector<std::pair<unsigned char, std::size_t>> next;  // sorted by byte
    std::size_t fail = 0;
    std::size_t dict = kNone;  // nearest suffix state that has outputs
    std::vector<std::pair<std::size_t, std::size_t>> outputs;  // pattern, length
  };

  std::size_t child(std::size_t state, unsigned char c) const {
    const auto& next = nodes_[state].next;
    auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char b) { return e.first < b; });
    return it != next.end() && it->first == c ? it->second : kNone;
  }

  std::size_t step(std::size_t state, unsigned char c) const {
    while (state != 0) {
      const std::size_t n = child(state, c);
      if (n != kNone) return n;
      state = nodes_[state].fail;
    }
    return root_[c];
  }

  void add(std::string_view text, std::size_t pattern) {
    std::size_t state = 0;
    for (char ch : text) {
      const unsigned char c = fold_byte(static_cast<unsigned char>(ch));
      std::size_t n = child(state, c);
      if (n == kNone) {
        n = nodes_.size();
        nodes_.emplace_back();
        auto& next = nodes_[state].next;
        auto it = std::lower_bound(next.begin(), next.end(), c,
                                   [](const auto& e, unsigned char b) { return e.first < b; });
        next.insert(it, {c, n});
      }
      state = n;
    }
    nodes_[state].outputs.push_back({pattern, text.size()});
  }

  void link() {
    std::queue<std::size_t> todo;
    for (const auto& [c, n] : nodes_[0].next) todo.push(n);
    while (!todo.empty()) {
      const std::size_t s = todo.front();
      todo.pop();
      for (const auto& [c, n] : nodes_[s].next) {
        const std::size_t f = s == 0 ? 0 : step(nodes_[s].fail, c);
        nodes_[n].fail = f;
        nodes_[n].dict = nodes_[f].outputs.empty() ? nodes_[f].dict : f;
        todo.push(n);
      }
    }
  }

  std::vector<Node> nodes_;
  std::array<std::size_t, 256> root_{};
};

// A name that begins with a word character is only ever accepted where no
// word character comes before it, so such names are looked for only at
// those places: one pass over the text classing each byte, and a walk down
// a dense trie of the folded names from each place whose byte can begin
// one. The rest go through the overlap searcher.
class Searcher {
 public:
  explicit Searcher(const std::vector<NamePattern>& patterns, const std::vector<PatternInfo>& infos) {
    std::vector<std::size_t> anchored;
    std::vector<std::size_t> anywhere;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      (infos[p].starts_word && patterns[p].text.size() >= 2 ? anchored : anywhere).push_back(p);
    }
    if (!anywhere.empty()) overlap_ = std::make_unique<OverlapSearcher>(patterns, anywhere);
    build_trie(patterns, anchored);
  }

  template <class Sink>
  void scan(std::string_view text, Sink&& sink) const {
    if (overlap_) overlap_->scan(text, sink);
    if (classes_ == 1) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Every name is two bytes or more, so a place needs a byte after it.
    if (n < 2) return;
    // A place follows an ASCII byte that is no letter or digit, or a byte of
    // a longer character; those are looked at when their first two bytes
    // begin a name, and then, after a longer character, when it decodes to
    // a non-word.
    const std::uint64_t* pairs = pairs_.data();
    const unsigned char* lower = kFold.data();
    const std::uint64_t* triples = triples_.data();
    auto consider = [bytes, n, pairs, triples, lower, text, this, &sink](std::size_t i) {
      const std::size_t key = static_cast<std::size_t>(lower[bytes[i]]) << 8 | lower[bytes[i + 1]];
      if ((pairs[key >> 6] >> (key & 63) & 1) == 0) return;
      // Unless the two bytes are a whole name, a third must follow that
      // some name has there.
      if ((short_pairs_[key >> 6] >> (key & 63) & 1) == 0) {
        if (i + 2 >= n) return;
        const std::size_t t = triple_key(lower[bytes[i]], lower[bytes[i + 1]], lower[bytes[i + 2]]);
        if ((triples[t >> 6] >> (t & 63) & 1) == 0) return;
      }
      if (i > 0 && bytes[i - 1] >= 0x80 && is_word(text::decode_before(text, i).cp)) return;
      walk(bytes, n, i, sink);
    };
    consider(0);
    std::size_t i = 1;
    // The last byte begins no name.
    const std::size_t last = n - 1;
#if defined(__x86_64__)
    if (has_avx2()) {
      // The two bytes after the 32 are read too.
      for (; i + 34 <= n; i += 32) {
        auto places = places32_avx2(bytes + i, heads_);
        while (places != 0) {
          consider(i + static_cast<std::size_t>(std::countr_zero(places)));
          places &= places - 1;
        }
      }
    }
#endif
#if defined(__SSE2__)
    const __m128i to_lower = _mm_set1_epi8(0x20);
    const __m128i a = _mm_set1_epi8('a');
    const __m128i letters = _mm_set1_epi8(25);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i digits = _mm_set1_epi8(9);
    for (; i + 16 <= last; i += 16) {
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
      const __m128i l = _mm_sub_epi8(_mm_or_si128(before, to_lower), a);
      const __m128i d = _mm_sub_epi8(before, zero);
      const __m128i alnum = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(l, letters), l),
                                         _mm_cmpeq_epi8(_mm_min_epu8(d, digits), d));
      auto places = static_cast<unsigned>(~_mm_movemask_epi8(alnum)) & 0xFFFFu;
      while (places != 0) {
        consider(i + static_cast<std::size_t>(std::countr_zero(places)));
        places &= places - 1;
      }
    }
#endif
    for (; i < last; ++i) {
      if (!text::is_ascii_alnum(bytes[i - 1])) consider(i);
    }
  }

 private:
  template <class Sink>
  void walk(const unsigned char* bytes, std::size_t n, std::size_t start, Sink& sink) const {
    std::uint32_t node = 0;
    for (std::size_t j = start; j < n; ++j) {
      node = next_[static_cast<std::size_t>(node) * classes_ + class_of_[bytes[j]]];
      if (node == 0) return;
      for (std::uint32_t k = out_head_[node]; k != kNoOutput; k = outputs_[k].next) {
        sink(NameMatch{start, j + 1, outputs_[k].pattern});
      }
    }
  }

  void build_trie(const std::vector<NamePattern>& patterns, const std::vector<std::size_t>& chosen) {
    // Class 0 is every byte no name holds: it leads nowhere.
    class_of_.fill(0);
    classes_ = 1;
    for (std::size_t p : chosen) {
      for (char ch : patterns[p].text) {
        const unsigned char c = fold_byte(static_cast<unsigned char>(ch));
        if (class_of_[c] == 0) class_of_[c] = static_cast<std::uint16_t>(classes_++);
      }
    }
    for (int c = 'A'; c <= 'Z'; ++c) class_of_[c] = class_of_[c + 32];
    if (classes_ == 1) return;
    // Node 0 is the root; a move to 0 is no move.
    next_.assign(classes_, 0);
    out_head_.assign(1, kNoOutput);
    pairs_.fill(0);
    short_pairs_.fill(0);
    triples_.fill(0);
    head_buckets(patterns, chosen);
    for (std::size_t p : chosen) add_to_trie(patterns[p].text, p);
  }

 public:
  // The names can join without new byte classes: all are looked for at
  // word starts and hold only bytes some name already holds.
  bool can_extend(const std::vector<NamePattern>& patterns, const std::vector<PatternInfo>& infos,
                  const std::vector<std::size_t>& fresh) const {
    if (classes_ == 1) return false;
    for (std::size_t p : fresh) {
      if (!infos[p].starts_word || patterns[p].text.size() < 2) return false;
      for (char ch : patterns[p].text) {
        if (class_of_[static_cast<unsigned char>(ch)] == 0) return false;
      }
    }
    return true;
  }

  // Old pattern p is now moved[p]; the fresh ones join the trie.
  void extend(const std::vector<NamePattern>& patterns, const std::vector<std::size_t>& moved,
              const std::vector<std::size_t>& fresh) {
    for (Output& o : outputs_) o.pattern = moved[o.pattern];
    if (overlap_) overlap_->renumber(moved);
    for (std::size_t p : fresh) add_to_trie(patterns[p].text, p);
  }

 private:
  static constexpr std::uint32_t kNoOutput = static_cast<std::uint32_t>(-1);
  struct Output {
    std::size_t pattern = 0;
    std::uint32_t next = kNoOutput;  // another pattern ending at the same node
  };

  // The pattern's path through the trie, its output at the end, and its
  // first bytes in the place filters.
  void add_to_trie(const std::string& t, std::size_t p) {
    std::uint32_t node = 0;
    for (char ch : t) {
      const std::size_t slot = static_cast<std::size_t>(node) * classes_ + class_of_[static_cast<unsigned char>(ch)];
      if (next_[slot] == 0) {
        const auto fresh = static_cast<std::uint32_t>(out_head_.size());
        out_head_.push_back(kNoOutput);
        next_.resize(next_.size() + classes_, 0);
        next_[slot] = fresh;
      }
      node = next_[slot];
    }
    outputs_.push_back(Output{p, out_head_[node]});
    out_head_[node] = static_cast<std::uint32_t>(outputs_.size() - 1);

    const unsigned char bucket = bucket_of(folded_pair(t));
    for (std::size_t at = 0; at < 3; ++at) {
      if (at == t.size()) {
        heads_.add_any(at, bucket);
        break;
      }
      const auto c = static_cast<unsigned char>(t[at]);
      heads_.add(at, c, bucket);
      if (kFold[c] != c) heads_.add(at, kFold[c], bucket);
      if (c >= 'a' && c <= 'z') heads_.add(at, static_cast<unsigned char>(c - 32), bucket);
    }
    const std::size_t key = folded_pair(t);
    pairs_[key >> 6] |= std::uint64_t{1} << (key & 63);
    if (t.size() == 2) {
      short_pairs_[key >> 6] |= std::uint64_t{1} << (key & 63);
    } else {
      const std::size_t k3 = triple_key(kFold[static_cast<unsigned char>(t[0])], kFold[static_cast<unsigned char>(t[1])],
                                        kFold[static_cast<unsigned char>(t[2])]);
      triples_[k3 >> 6] |= std::uint64_t{1} << (k3 & 63);
    }
  }

  static std::uint16_t folded_pair(std::string_view t) {
    return static_cast<std::uint16_t>(kFold[static_cast<unsigned char>(t[0])] << 8 | kFold[static_cast<unsigned char>(t[1])]);
  }

  // Names sharing their first two folded bytes share a bucket; the pairs
  // go, the most common first, each to the bucket holding fewest names.
  void head_buckets(const std::vector<NamePattern>& patterns, const std::vector<std::size_t>& chosen) {
    std::map<std::uint16_t, std::size_t> count;
    for (std::size_t p : chosen) ++count[folded_pair(patterns[p].text)];
    std::vector<std::pair<std::uint16_t, std::size_t>> pairs(count.begin(), count.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::array<std::size_t, 8> load{};
    for (const auto& [pair, n] : pairs) {
      const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      load[least] += n;
      buckets_.emplace(pair, static_cast<unsigned char>(1u << least));
    }
  }

  // The bucket of a joining name; a pair not seen yet goes to the bucket
  // holding fewest names.
  unsigned char bucket_of(std::uint16_t pair) {
    auto it = buckets_.find(pair);
    if (it == buckets_.end()) {
      const auto least = static_cast<std::size_t>(std::min_element(load_.begin(), load_.end()) - load_.begin());
      it = buckets_.emplace(pair, static_cast<unsigned char>(1u << least)).first;
    }
    ++load_[static_cast<std::size_t>(std::countr_zero(it->second))];
    return it->second;
  }

  std::unique_ptr<OverlapSearcher> overlap_;
  std::array<std::uint16_t, 256> class_of_{};
  std::array<std::uint64_t, 1024> pairs_{};  // the folded first two bytes of each name
  std::array<std::uint64_t, 1024> short_pairs_{};  // those that are a whole name
  std::array<std::uint64_t, 1024> triples_{};  // the folded first three bytes, hashed
  NameHeads heads_;  // the first three bytes of the names, by bucket
  std::size_t classes_ = 1;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> out_head_;  // by node: its first output
  std::vector<Output> outputs_;
  std::map<std::uint16_t, unsigned char> buckets_;  // by folded first pair
  std::array<std::size_t, 8> load_{};               // names in each bucket
};

namespace {

char32_t first_char(std::string_view s) { return text::decode_at(s, 0).cp; }
char32_t last_char(std::string_view s) { return text::decode_before(s, s.size()).cp; }

PatternInfo info_of(const NamePattern& p) {
  PatternInfo info;
  const char32_t first = first_char(p.text);
  const char32_t last = last_char(p.text);
  if (p.case_ == AliasCase::auto_ && is_upper_char(first)) info.upper_first = first;
  info.case_sensitive = p.case_ == AliasCase::sensitive;
  info.starts_word = is_non_cjk_word_char(first);
  info.ends_word = is_non_cjk_word_char(last);
  info.ends_latin = is_latin_char(last);
  return info;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool word_ends_at(std::string_view text, std::size_t at) {
  return at >= text.size() || !is_word(text::decode_at(text, at).cp);
}

// Indonesian possessive and particle endings written onto a name.
bool particle_follows(std::string_view text, std::size_t at) {
  static constexpr std::array<std::string_view, 6> kSuffixes{"nya", "lah", "kah", "pun", "ku", "mu"};
  for (std::string_view suffix : kSuffixes) {
    if (text.size() - at < suffix.size()) continue;
    if (!ascii_iequal(text.substr(at, suffix.size()), suffix)) continue;
    if (word_ends_at(text, at + suffix.size())) return true;
  }
  return false;
}

using Candidate = HeldName;

bool replaces(const Candidate& fresh, const Candidate& held) {
  if (fresh.klass != held.klass) return fresh.klass < held.klass;
  const auto ids = utf16_cmp(fresh.pattern.entry_id, held.pattern.entry_id);
  if (ids != 0) return ids < 0;
  return case_rank(fresh.pattern.case_) < case_rank(held.pattern.case_);
}

void offer(HeldNames& held, Candidate fresh) {
  auto it = held.find(fresh.pattern.text);
  if (it == held.end()) {
    std::string key = fresh.pattern.text;
    held.emplace(std::move(key), std::move(fresh));
  } else if (replaces(fresh, it->second)) {
    it->second = std::move(fresh);
  }
}

template <class Each>
void each_name(const std::string& id, std::string_view name, AliasCase case_, bool alias, Each&& each) {
  const std::string normal = normalize_name(name);
  if (normal.empty()) return;
  const std::vector<std::string> variants = name_variants(normal);
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (unicode::to_utf32(variants[v]).size() < 2) continue;
    const int klass = (v > 0 ? 2 : 0) + (alias ? 1 : 0);
    each(Candidate{NamePattern{id, variants[v], case_}, klass});
  }
}

template <class Each>
void each_entry_name(const CodexEntry& entry, Each&& each) {
  if (!entry.link) return;
  each_name(entry.id, entry.title, AliasCase::auto_, false, each);
  for (const Alias& alias : entry.aliases) {
    if (!alias.disabled) each_name(entry.id, alias.text, alias.case_, true, each);
  }
}

constexpr std::size_t kPrefixLongest = 8;

// The prefix lengths kept: a name is asked for by the longest of them it
// has, which tells names apart nearly as well as every length would.
constexpr bool is_prefix_length(std::size_t len) { return len == 2 || len == 3 || len == 5 || len == 8; }

std::size_t prefix_length_of(std::size_t size) {
  std::size_t len = std::min(size, kPrefixLongest);
  while (!is_prefix_length(len)) --len;
  return len;
}

constexpr std::uint64_t kFnvBasis = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over the folded bytes of a prefix, so that a text's prefixes at
// one place are hashed byte by byte, then the length mixed in.
std::size_t prefix_hash(std::uint64_t h, std::size_t len) {
  h ^= len * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

std::size_t prefix_key(const unsigned char* p, std::size_t len) {
  std::uint64_t h = kFnvBasis;
  for (std::size_t k = 0; k < len; ++k) h = (h ^ kFold[p[k]]) * kFnvPrime;
  return prefix_hash(h, len);
}

}  // namespace

bool is_non_cjk_word_char(char32_t c) { return is_word(c) && !counts::is_cjk_char(c); }

bool is_latin_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN && U_SUCCESS(status);
}

bool is_upper_char(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER;
}

std::strong_ordering pattern_order(const NamePattern& a, const NamePattern& b) {
  const std::size_t la = utf16_len(a.text);
  const std::size_t lb = utf16_len(b.text);
  if (la != lb) return lb <=> la;
  const int ra = case_rank(a.case_);
  const int rb = case_rank(b.case_);
  if (ra != rb) return ra <=> rb;
  if (const auto t = utf16_cmp(a.text, b.text); t != 0) return t;
  return utf16_cmp(a.entry_id, b.entry_id);
}

void offer_entry(HeldNames& held, const CodexEntry& entry) {
  each_entry_name(entry, [&](Candidate c) { offer(held, std::move(c)); });
}

bool starts_with_word_char(std::string_view text) {
  return text.size() >= 2 && is_non_cjk_word_char(first_char(text));
}

std::vector<NamePattern> patterns_of(const HeldNames& held) {
  std::vector<NamePattern> out;
  out.reserve(held.size());
  for (const auto& [text, candidate] : held) out.push_back(candidate.pattern);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return pattern_order(a, b) < 0; });
  return out;
}

std::vector<NamePattern> patterns_from_entries(const std::vector<CodexEntry>& entries) {
  HeldNames held;
  for (const CodexEntry& entry : entries) offer_entry(held, entry);
  return patterns_of(held);
}

namespace {

// Two bits of one word for each prefix: one word read for each name asked.
std::uint64_t prefix_bits(std::size_t h) {
  return std::uint64_t{1} << (h >> 40 & 63) | std::uint64_t{1} << (h >> 52 & 63);
}

}  // namespace

namespace {

// Each prefix (of a kept length) of each place of the text, hashed.
template <class Each>
void each_place_prefix(std::string_view text, Each&& each) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto add = [&](std::size_t i) {
    if (i + 2 > n) return;
    std::uint64_t fnv = (kFnvBasis ^ kFold[bytes[i]]) * kFnvPrime;
    for (std::size_t len = 2; len <= kPrefixLongest && i + len <= n; ++len) {
      fnv = (fnv ^ kFold[bytes[i + len - 1]]) * kFnvPrime;
      if (is_prefix_length(len)) each(prefix_hash(fnv, len));
    }
  };
  add(0);
  for (std::size_t i = 1; i < n; ++i) {
    if (!text::is_ascii_alnum(bytes[i - 1])) add(i);
  }
}

}  // namespace

PlacePrefixes::PlacePrefixes(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Some twelve bits for each of up to seven prefixes a place.
  std::size_t places = 1;
  for (std::size_t i = 1; i < n; ++i) places += text::is_ascii_alnum(bytes[i - 1]) ? 0 : 1;
  std::size_t words = 16;
  while (words * 64 < places * kPrefixLongest * 12) words *= 2;
  bits_.assign(words, 0);
  mask_ = words - 1;
  each_place_prefix(text, [&](std::size_t h) { bits_[h & mask_] |= prefix_bits(h); });
}

PlacePrefixes::Key PlacePrefixes::key_of(std::string_view name) {
  if (name.size() < 2) return Key{0, true};
  const std::size_t len = prefix_length_of(name.size());
  return Key{prefix_key(reinterpret_cast<const unsigned char*>(name.data()), len), false};
}

bool PlacePrefixes::may_hold(const Key& key) const {
  if (key.any) return true;
  const std::uint64_t want = prefix_bits(key.hash);
  return (bits_[key.hash & mask_] & want) == want;
}

void add_patterns(CodexMatcher& m, std::vector<NamePattern> joining) {
  if (joining.empty()) return;
  std::vector<NamePattern> patterns;
  std::vector<PatternInfo> infos;
  patterns.reserve(m.patterns.size() + joining.size());
  infos.reserve(m.patterns.size() + joining.size());
  std::vector<std::size_t> moved(m.patterns.size());
  std::vector<std::size_t> fresh;
  auto take_held_until = [&](std::size_t a, std::size_t end) {
    for (; a < end; ++a) {
      moved[a] = patterns.size();
      patterns.push_back(std::move(m.patterns[a]));
      infos.push_back(m.infos[a]);
    }
  };
  // Each joining name goes where a search of the held ones puts it: few
  // names join many.
  std::size_t a = 0;
  for (NamePattern& name : joining) {
    const auto at = std::lower_bound(m.patterns.begin() + static_cast<std::ptrdiff_t>(a), m.patterns.end(), name,
                                     [](const NamePattern& x, const NamePattern& y) { return pattern_order(x, y) < 0; });
    const auto end = static_cast<std::size_t>(at - m.patterns.begin());
    take_held_until(a, end);
    a = end;
    fresh.push_back(patterns.size());
    infos.push_back(info_of(name));
    patterns.push_back(std::move(name));
  }
  take_held_until(a, m.patterns.size());
  m.patterns = std::move(patterns);
  m.infos = std::move(infos);
  // A searcher no copy shares grows in place (each is made non-const and
  // only handed out as const); any other is built afresh.
  if (m.searcher && m.searcher.use_count() == 1 && m.searcher->can_extend(m.patterns, m.infos, fresh)) {
    const_cast<Searcher&>(*m.searcher).extend(m.patterns, moved, fresh);
  } else {
    m.searcher = std::make_shared<Searcher>(m.patterns, m.infos);
  }
}

namespace {

// The two rows a prefix sets in a block.
std::array<std::size_t, 2> column_rows(std::size_t h, std::size_t rows) {
  return {h & (rows - 1), (h >> 32) & (rows - 1)};
}

}  // namespace

void PrefixColumns::fill(std::size_t slot, std::string_view text) {
  clear(slot);
  const std::size_t block = slot / 64;
  if (blocks_.size() <= block) blocks_.resize(block + 1);
  if (blocks_[block].empty()) blocks_[block].assign(kRows, 0);
  if (filled_.size() <= slot) filled_.resize(slot + 1, false);
  filled_[slot] = true;
  std::uint64_t* rows = blocks_[block].data();
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  each_place_prefix(text, [&](std::size_t h) {
    for (std::size_t row : column_rows(h, kRows)) rows[row] |= bit;
  });
}

void PrefixColumns::clear(std::size_t slot) {
  if (slot >= filled_.size() || !filled_[slot]) return;
  const std::uint64_t keep = ~(std::uint64_t{1} << (slot % 64));
  for (std::uint64_t& row : blocks_[slot / 64]) row &= keep;
  filled_[slot] = false;
}

void PrefixColumns::may_hold(const PlacePrefixes::Key& key, std::vector<std::uint64_t>& slots) const {
  if (slots.size() < blocks_.size()) slots.resize(blocks_.size(), 0);
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b].empty()) continue;
    if (key.any) {
      slots[b] = ~std::uint64_t{0};
      continue;
    }
    const auto [r1, r2] = column_rows(key.hash, kRows);
    slots[b] |= blocks_[b][r1] & blocks_[b][r2];
  }
}

CodexMatcher build(std::vector<NamePattern> patterns) {
  CodexMatcher m;
  m.infos.reserve(patterns.size());
  for (const NamePattern& p : patterns) m.infos.push_back(info_of(p));
  if (!patterns.empty()) m.searcher = std::make_shared<Searcher>(patterns, m.infos);
  m.patterns = std::move(patterns);
  return m;
}

bool accept_match(const CodexMatcher& m, std::string_view text, const NameMatch& raw) {
  const NamePattern& p = m.patterns[raw.pattern];
  const PatternInfo& info = m.infos[raw.pattern];
  const std::string_view found = text.substr(raw.start, raw.end - raw.start);
  if (info.case_sensitive && found != p.text) return false;
  if (info.upper_first && first_char(found) != *info.upper_first) return false;
  if (info.starts_word && raw.start > 0 && is_word(text::decode_before(text, raw.start).cp)) return false;
  if (!info.ends_word) return true;
  if (info.ends_latin && particle_follows(text, raw.end)) return true;
  return word_ends_at(text, raw.end);
}

std::vector<NameMatch> find_all(const CodexMatcher& m, std::string_view text) {
  std::vector<NameMatch> kept;
  if (!m.searcher) return kept;
  m.searcher->scan(text, [&](const NameMatch& raw) {
    if (accept_match(m, text, raw)) kept.push_back(raw);
  });
  std::sort(kept.begin(), kept.end(), [](const NameMatch& a, const NameMatch& b) {
    return a.start != b.start ? a.start < b.start : a.pattern < b.pattern;
  });
  std::vector<NameMatch> out;
  for (const NameMatch& match : kept) {
    if (out.empty() || match.start >= out.back().end) out.push_back(match);
  }
  return out;
}

std::size_t utf16_offset(Utf16Cursor& cursor, std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  if (byte < cursor.byte) cursor = {};
  std::size_t i = cursor.byte;
  std::size_t unit = cursor.unit;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < byte) {
#if defined(__x86_64__)
    if (has_avx2()) count_units_avx2(p, i, byte, unit);
#endif
    // Runs of ASCII count a unit a byte, taken sixteen bytes at a time.
#if defined(__SSE2__)
    while (byte - i >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
      const std::size_t ascii = high == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high));
      unit += ascii;
      i += ascii;
      if (ascii < 16) break;
    }
#endif
    while (byte - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      unit += 8;
      i += 8;
    }
    if (i >= byte) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++unit;
      ++i;
      continue;
    }
    // A well-formed two- or three-byte character is one unit; anything
    // else is decoded as the editor's text is.
    const auto next = [&](std::size_t k) { return i + k < text.size() && (p[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && next(1)) {
      ++unit;
      i += 2;
      continue;
    }
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && next(1) && next(2)) {
      ++unit;
      i += 3;
      continue;
    }
    const text::Decoded d = text::decode_at(text, i);
    unit += d.cp >= 0x10000 ? 2 : 1;
    i += d.len;
  }
  cursor.byte = byte;
  cursor.unit = unit;
  return unit;
}

}  // namespace zazuv::matcher
