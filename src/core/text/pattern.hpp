#pragma once
// A compiled regular expression (PCRE2, UTF with Unicode classes) for the
// fixed patterns of the text services. Compiled once and shared by all
// threads; each thread matches with its own match data.

#include <cstddef>
#include <string_view>

struct pcre2_real_code_8;

namespace zazuv::text {

struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  // Whether capture group g (1 to 9) took part in the match.
  bool group_set[10] = {};
};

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

 private:
  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace zazuv::text
