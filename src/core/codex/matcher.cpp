#include "core/codex/matcher.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <queue>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "base/unicode.hpp"
#include "core/search/find_hits.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"

namespace zazuv::matcher {

// Aho-Corasick over bytes with ASCII letters folded to lower case; every
// occurrence is reported, overlapping ones included.
class Searcher {
 public:
  explicit Searcher(const std::vector<NamePattern>& patterns) {
    nodes_.emplace_back();
    lengths_.reserve(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) add(patterns[p].text, p);
    // Most bytes of prose lead back to the root: its moves are a table.
    root_.fill(0);
    for (const auto& [c, n] : nodes_[0].next) root_[c] = n;
    link();
  }

  template <class Sink>
  void scan(std::string_view text, Sink&& sink) const {
    std::size_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = step(state, fold(static_cast<unsigned char>(text[i])));
      for (std::size_t s = nodes_[state].outputs.empty() ? nodes_[state].dict : state; s != kNone;
           s = nodes_[s].dict) {
        for (std::size_t p : nodes_[s].outputs) sink(NameMatch{i + 1 - lengths_[p], i + 1, p});
      }
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Node {
    std::vector<std::pair<unsigned char, std::size_t>> next;  // sorted by byte
    std::size_t fail = 0;
    std::size_t dict = kNone;  // nearest suffix state that has outputs
    std::vector<std::size_t> outputs;
  };

  static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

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
      const unsigned char c = fold(static_cast<unsigned char>(ch));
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
    nodes_[state].outputs.push_back(pattern);
    lengths_.push_back(text.size());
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
  std::vector<std::size_t> lengths_;
};

namespace {

bool is_word(char32_t c) { return fold::is_word_char(c); }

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

struct Candidate {
  NamePattern pattern;
  int klass = 0;
};

bool replaces(const Candidate& fresh, const Candidate& held) {
  if (fresh.klass != held.klass) return fresh.klass < held.klass;
  const auto ids = utf16_cmp(fresh.pattern.entry_id, held.pattern.entry_id);
  if (ids != 0) return ids < 0;
  return case_rank(fresh.pattern.case_) < case_rank(held.pattern.case_);
}

void offer(std::map<std::string, Candidate>& held, Candidate fresh) {
  auto it = held.find(fresh.pattern.text);
  if (it == held.end()) {
    std::string key = fresh.pattern.text;
    held.emplace(std::move(key), std::move(fresh));
  } else if (replaces(fresh, it->second)) {
    it->second = std::move(fresh);
  }
}

void offer_name(std::map<std::string, Candidate>& held, const std::string& id, std::string_view name,
                AliasCase case_, bool alias) {
  const std::string normal = normalize_name(name);
  if (normal.empty()) return;
  const std::vector<std::string> variants = name_variants(normal);
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (unicode::to_utf32(variants[v]).size() < 2) continue;
    const int klass = (v > 0 ? 2 : 0) + (alias ? 1 : 0);
    offer(held, Candidate{NamePattern{id, variants[v], case_}, klass});
  }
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

std::vector<NamePattern> patterns_from_entries(const std::vector<CodexEntry>& entries) {
  std::map<std::string, Candidate> held;
  for (const CodexEntry& entry : entries) {
    if (!entry.link) continue;
    offer_name(held, entry.id, entry.title, AliasCase::auto_, false);
    for (const Alias& alias : entry.aliases) {
      if (!alias.disabled) offer_name(held, entry.id, alias.text, alias.case_, true);
    }
  }
  std::vector<NamePattern> out;
  out.reserve(held.size());
  for (auto& [text, candidate] : held) out.push_back(std::move(candidate.pattern));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return pattern_order(a, b) < 0; });
  return out;
}

CodexMatcher build(std::vector<NamePattern> patterns) {
  CodexMatcher m;
  m.infos.reserve(patterns.size());
  for (const NamePattern& p : patterns) m.infos.push_back(info_of(p));
  if (!patterns.empty()) m.searcher = std::make_shared<const Searcher>(patterns);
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
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++cursor.unit;
      ++i;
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
