#pragma once
// Finding the run of backticks that closes a code span, in time linear in the
// text: the runs are indexed once, on the first question, instead of searched
// again for every opening run.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zazuv::text {

class BacktickRuns {
 public:
  // Forgets the previous text; the index is built on the first question.
  void reset(std::string_view s);

  // For a run of n backticks starting at i: the start of the first later
  // maximal run of exactly n backticks, or npos.
  std::size_t closing(std::size_t i, std::size_t n);

 private:
  struct Run {
    std::size_t start;
    std::size_t len;
    std::size_t next_same;  // start of the next run of the same length, or npos
  };
  void build();
  std::size_t closing_by_search(std::size_t from, std::size_t n) const;

  std::string_view s_;
  bool built_ = false;
  std::vector<Run> runs_;
  std::vector<std::size_t> by_len_;
};

}  // namespace zazuv::text
