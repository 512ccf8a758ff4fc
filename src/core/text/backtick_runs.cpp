/*
 * Indexes the runs of backticks in a text so that the closer of a code span is found by lookup.
 * reset only stores a view, so the text must stay alive while questions are asked; the first call
 * of closing builds the index.
 */
#include "core/text/backtick_runs.hpp"

#include <algorithm>
#include <string>

namespace zazuv::text {

void BacktickRuns::reset(std::string_view s) {
  s_ = s;
  built_ = false;
}

void BacktickRuns::build() {
  runs_.clear();
  std::size_t max_len = 0;
  for (std::size_t i = s_.find('`'); i != std::string_view::npos; i = s_.find('`', i)) {
    std::size_t j = i;
    while (j < s_.size() && s_[j] == '`') ++j;
    runs_.push_back({i, j - i, std::string_view::npos});
    max_len = std::max(max_len, j - i);
    i = j;
  }
  by_len_.assign(max_len + 1, std::string_view::npos);
  // Going from the back, by_len_ holds the nearest later start for each length. For runs of
  // lengths 1, 2 and 1 at 0, 4 and 9, the first gets 9 and the others npos.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    it->next_same = by_len_[it->len];
    by_len_[it->len] = it->start;
  }
  built_ = true;
}

std::size_t BacktickRuns::closing_by_search(std::size_t from, std::size_t n) const {
  for (std::size_t i = s_.find('`', from); i != std::string_view::npos; i = s_.find('`', i)) {
    std::size_t j = i;
    while (j < s_.size() && s_[j] == '`') ++j;
    if (j - i == n) return i;
    i = j;
  }
  return std::string_view::npos;
}

std::size_t BacktickRuns::closing(std::size_t i, std::size_t n) {
  if (!built_) build();
  const auto it = std::lower_bound(runs_.begin(), runs_.end(), i,
                                   [](const Run& r, std::size_t pos) { return r.start < pos; });
  // A run entered part-way (after an escaped backtick) is not indexed.
  if (it != runs_.end() && it->start == i && it->len == n) return it->next_same;
  return closing_by_search(i + n, n);
}

}  // namespace zazuv::text
