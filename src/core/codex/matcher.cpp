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

// The bytes that can begin a name, as two tables of the low nibble: for
// each, the high nibbles 0-7 (lo) and 8-15 (hi) as bits.
struct FirstBytes {
  alignas(16) std::array<unsigned char, 16> lo{};
  alignas(16) std::array<unsigned char, 16> hi{};
  void add(unsigned char c) { (c < 0x80 ? lo : hi)[c & 15] |= static_cast<unsigned char>(1u << ((c >> 4) & 7)); }
};

#if defined(__x86_64__)
// The places among the 32 bytes at p (p[-1] readable): the byte before is
// no ASCII letter or digit, and the byte itself can begin a name.
__attribute__((target("avx2"))) inline __m256i absent_from(__m256i here, const FirstBytes& set) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(here, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(here, 4), nibble);
  const __m256i lo_rows = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(set.lo.data())));
  const __m256i hi_rows = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(set.hi.data())));
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                        32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo_rows, low), _mm256_shuffle_epi8(hi_rows, low),
                                         _mm256_cmpgt_epi8(high, _mm256_set1_epi8(7)));
  const __m256i bit = _mm256_shuffle_epi8(bits, high);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256());
}

// ... and the byte after it can be the second of a name.
__attribute__((target("avx2"))) std::uint32_t places32_avx2(const unsigned char* p, const FirstBytes& first,
                                                            const FirstBytes& second) {
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(before, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i d = _mm256_sub_epi8(before, _mm256_set1_epi8('0'));
  const __m256i alnum = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(25)), l),
                                        _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d));
  const __m256i skip = _mm256_or_si256(alnum, _mm256_or_si256(absent_from(here, first), absent_from(after, second)));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(skip));
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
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
      // The byte after the 32 is read too: the last byte stays out.
      for (; i + 32 <= last; i += 32) {
        auto places = places32_avx2(bytes + i, first_, second_);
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
      for (std::uint32_t k = out_begin_[node]; k < out_begin_[node + 1]; ++k) sink(NameMatch{start, j + 1, outputs_[k]});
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
    std::vector<std::vector<std::size_t>> outs(1);
    next_.assign(classes_, 0);
    for (std::size_t p : chosen) {
      std::uint32_t node = 0;
      for (char ch : patterns[p].text) {
        const std::size_t slot = static_cast<std::size_t>(node) * classes_ + class_of_[static_cast<unsigned char>(ch)];
        if (next_[slot] == 0) {
          const auto fresh = static_cast<std::uint32_t>(outs.size());
          outs.emplace_back();
          next_.resize(next_.size() + classes_, 0);
          next_[slot] = fresh;
        }
        node = next_[slot];
      }
      outs[node].push_back(p);
    }
    out_begin_.reserve(outs.size() + 1);
    for (const auto& o : outs) {
      out_begin_.push_back(static_cast<std::uint32_t>(outputs_.size()));
      outputs_.insert(outputs_.end(), o.begin(), o.end());
    }
    out_begin_.push_back(static_cast<std::uint32_t>(outputs_.size()));
    pairs_.fill(0);
    short_pairs_.fill(0);
    triples_.fill(0);
    for (std::size_t p : chosen) {
      for (std::size_t at = 0; at < 2; ++at) {
        FirstBytes& set = at == 0 ? first_ : second_;
        const auto c = static_cast<unsigned char>(patterns[p].text[at]);
        set.add(c);
        if (kFold[c] != c) set.add(kFold[c]);
        if (c >= 'a' && c <= 'z') set.add(static_cast<unsigned char>(c - 32));
      }
      const std::string& t = patterns[p].text;
      const std::size_t key = static_cast<std::size_t>(fold_byte(static_cast<unsigned char>(t[0]))) << 8 |
                              fold_byte(static_cast<unsigned char>(t[1]));
      pairs_[key >> 6] |= std::uint64_t{1} << (key & 63);
      if (t.size() == 2) {
        short_pairs_[key >> 6] |= std::uint64_t{1} << (key & 63);
      } else {
        const std::size_t k3 = triple_key(kFold[static_cast<unsigned char>(t[0])], kFold[static_cast<unsigned char>(t[1])],
                                          kFold[static_cast<unsigned char>(t[2])]);
        triples_[k3 >> 6] |= std::uint64_t{1} << (k3 & 63);
      }
    }
  }

  std::unique_ptr<OverlapSearcher> overlap_;
  std::array<std::uint16_t, 256> class_of_{};
  std::array<std::uint64_t, 1024> pairs_{};  // the folded first two bytes of each name
  std::array<std::uint64_t, 1024> short_pairs_{};  // those that are a whole name
  std::array<std::uint64_t, 1024> triples_{};  // the folded first three bytes, hashed
  FirstBytes first_;   // the bytes that can begin a name
  FirstBytes second_;  // and those that can come second
  std::size_t classes_ = 1;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> out_begin_;
  std::vector<std::size_t> outputs_;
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

std::size_t prefix_key(const unsigned char* p, std::size_t len) {
  // FNV-1a over the folded bytes, the length first.
  std::uint64_t h = 1469598103934665603ull ^ len;
  for (std::size_t k = 0; k < len; ++k) h = (h ^ kFold[p[k]]) * 1099511628211ull;
  return static_cast<std::size_t>(h ^ (h >> 29) ^ (h << 23));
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

PlacePrefixes::PlacePrefixes(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Seven prefixes a place, some twelve bits for each.
  std::size_t places = 1;
  for (std::size_t i = 1; i < n; ++i) places += text::is_ascii_alnum(bytes[i - 1]) ? 0 : 1;
  std::size_t words = 16;
  while (words * 64 < places * kPrefixLongest * 12) words *= 2;
  bits_.assign(words, 0);
  mask_ = words - 1;
  auto add = [&](std::size_t i) {
    for (std::size_t len = 2; len <= kPrefixLongest && i + len <= n; ++len) {
      const std::size_t h = prefix_key(bytes + i, len);
      bits_[h & mask_] |= prefix_bits(h);
    }
  };
  add(0);
  for (std::size_t i = 1; i < n; ++i) {
    if (!text::is_ascii_alnum(bytes[i - 1])) add(i);
  }
}

PlacePrefixes::Key PlacePrefixes::key_of(std::string_view name) {
  const std::size_t len = std::min<std::size_t>(name.size(), kPrefixLongest);
  if (len < 2) return Key{0, true};
  return Key{prefix_key(reinterpret_cast<const unsigned char*>(name.data()), len), false};
}

bool PlacePrefixes::may_hold(const Key& key) const {
  if (key.any) return true;
  const std::uint64_t want = prefix_bits(key.hash);
  return (bits_[key.hash & mask_] & want) == want;
}

CodexMatcher build(std::vector<NamePattern> patterns) {
  CodexMatcher m;
  m.infos.reserve(patterns.size());
  for (const NamePattern& p : patterns) m.infos.push_back(info_of(p));
  if (!patterns.empty()) m.searcher = std::make_shared<const Searcher>(patterns, m.infos);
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
  while (i < byte) {
    // Runs of ASCII count a unit a byte, taken sixteen bytes at a time.
#if defined(__SSE2__)
    while (byte - i >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
      const std::size_t ascii = high == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high));
      cursor.unit += ascii;
      i += ascii;
      if (ascii < 16) break;
    }
#endif
    while (byte - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      cursor.unit += 8;
      i += 8;
    }
    if (i >= byte) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++cursor.unit;
      ++i;
      continue;
    }
    // A well-formed two- or three-byte character is one unit; anything
    // else is decoded as the editor's text is.
    const auto next = [&](std::size_t k) {
      return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    if (c >= 0xC2 && c <= 0xDF && next(1)) {
      ++cursor.unit;
      i += 2;
      continue;
    }
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && next(1) && next(2)) {
      ++cursor.unit;
      i += 3;
      continue;
    }
    const text::Decoded d = text::decode_at(text, i);
    cursor.unit += d.cp >= 0x10000 ? 2 : 1;
    i += d.len;
  }
  cursor.byte = byte;
  return cursor.unit;
}

}  // namespace zazuv::matcher
