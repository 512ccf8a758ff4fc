#pragma once
// A compiled regular expression (PCRE2, UTF with Unicode classes) for the
// fixed patterns of the text services. Compiled once and shared by all
// threads; each thread matches with its own match data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace zazuv::text {

struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  // Whether capture group g (1 to 9) took part in the match.
  bool group_set[10] = {};
};

// How a match attempt ended. `limit`: the engine gave up at its match or
// depth limit (a pattern that backtracks without end on this subject).
enum class MatchStatus { found, none, limit };

class Pattern {
 public:
  // A pattern that begins with "^" matches only at the start of a subject.
  explicit Pattern(std::string_view pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match in `subject`, if any. A pattern that failed to compile
  // or a match that hits the engine's limits finds nothing.
  bool find(std::string_view subject, PatternMatch& m) const;

  // A pattern the writer typed: the same settings, case-insensitive (Unicode
  // case folding) when `caseless`. When it does not compile, `error` gets the
  // engine's message and the pattern finds nothing.
  Pattern(std::string_view pattern, bool caseless, std::string* error);
  bool valid() const { return code_ != nullptr; }
  // The leftmost match starting at or after byte `offset`. On `found`,
  // `groups` holds a (start, end) pair for group 0 and every capture group,
  // std::string_view::npos for a group that took no part.
  MatchStatus find_from(std::string_view subject, std::size_t offset, std::vector<std::size_t>& groups) const;
  std::uint32_t group_count() const;
  std::optional<std::uint32_t> group_number(std::string_view name) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace zazuv::text
