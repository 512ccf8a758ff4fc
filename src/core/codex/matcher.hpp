#pragma once
// Finding the names of codex entries in a text: titles and aliases compiled
// into one multi-pattern searcher, with the case, word-boundary and overlap
// rules a writer's prose needs.

#include <compare>
#include <map>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/name_fold.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv {

// One name of one entry, normalised; texts are unique in a matcher.
struct NamePattern {
  std::string entry_id;
  std::string text;
  AliasCase case_ = AliasCase::auto_;
  bool operator==(const NamePattern&) const = default;
};

struct PatternInfo {
  std::optional<char32_t> upper_first;
  bool case_sensitive = false;
  bool starts_word = false;
  bool ends_word = false;
  bool ends_latin = false;
};

namespace matcher {
class Searcher;  // the compiled automaton
}

struct CodexMatcher {
  std::vector<NamePattern> patterns;
  std::vector<PatternInfo> infos;
  // Absent when there are no patterns; shared so that copies stay cheap.
  std::shared_ptr<const matcher::Searcher> searcher;
};

// Bytes [start, end) of the searched text and the pattern's index.
struct NameMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t pattern = 0;
  bool operator==(const NameMatch&) const = default;
};

namespace matcher {

bool is_non_cjk_word_char(char32_t c);
// An ASCII letter or a character of the Latin script.
bool is_latin_char(char32_t c);
// A-Z or a character of the category Lu.
bool is_upper_char(char32_t c);

// Longer (in UTF-16 units) first, then by case rank, text, entry id.
std::strong_ordering pattern_order(const NamePattern& a, const NamePattern& b);

// The names of linked entries by normal text, each kept by the entry that
// wins it; the patterns are the same whatever order entries are offered in.
struct HeldName {
  NamePattern pattern;
  int klass = 0;
};
using HeldNames = std::map<std::string, HeldName>;
void offer_entry(HeldNames& held, const CodexEntry& entry);
// Such names are only looked for where no word character comes before.
bool starts_with_word_char(std::string_view text);
// Sorted by pattern_order.
std::vector<NamePattern> patterns_of(const HeldNames& held);

std::vector<NamePattern> patterns_from_entries(const std::vector<CodexEntry>& entries);
CodexMatcher build(std::vector<NamePattern> patterns);
// The matcher grown by names whose texts it does not hold yet, `joining`
// sorted by pattern_order: it finds what build() over all of them finds.
void add_patterns(CodexMatcher& m, std::vector<NamePattern> joining);
// Sorted by start, never overlapping; at one start the longest name wins.
std::vector<NameMatch> find_all(const CodexMatcher& m, std::string_view text);
// The case and boundary tests applied to one raw occurrence.
bool accept_match(const CodexMatcher& m, std::string_view text, const NameMatch& raw);

// Which folded byte prefixes (of two, three, five or eight bytes) stand where a name
// beginning with a word character could begin: a name whose prefix is not
// held is not in the text. Made from the text the matcher scans.
class PlacePrefixes {
 public:
  // A name's prefix, hashed once for many texts.
  struct Key {
    std::size_t hash = 0;
    bool any = false;  // too short to tell
  };
  static Key key_of(std::string_view name);
  explicit PlacePrefixes(std::string_view text);
  bool may_hold(const Key& key) const;
  bool may_hold(std::string_view name) const { return may_hold(key_of(name)); }

 private:
  std::vector<std::uint64_t> bits_;
  std::size_t mask_ = 0;
};

// The same question asked of many texts at once: each text has a slot, and
// for each block of 64 slots a table of rows holds one bit column a slot,
// set at the hashed prefixes of its text's places. A name asks two rows a
// block, whatever the number of texts.
class PrefixColumns {
 public:
  // The slot's column made from the text, whatever it held before.
  void fill(std::size_t slot, std::string_view text);
  // The slot's column emptied, for another text to take.
  void clear(std::size_t slot);
  // Sets the bits (64 slots a word) of the slots whose text may hold the
  // name's prefix.
  void may_hold(const PlacePrefixes::Key& key, std::vector<std::uint64_t>& slots) const;

 private:
  static constexpr std::size_t kRows = std::size_t{1} << 16;
  std::vector<std::vector<std::uint64_t>> blocks_;  // kRows words each
  std::vector<bool> filled_;                        // by slot: its column may hold bits
};

// Walks forward through one text converting byte offsets to UTF-16 offsets.
struct Utf16Cursor {
  std::size_t byte = 0;
  std::size_t unit = 0;
};
std::size_t utf16_offset(Utf16Cursor& cursor, std::string_view text, std::size_t byte);

}  // namespace matcher
}  // namespace zazuv
