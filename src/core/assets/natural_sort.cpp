/*
 * Sorts names so that numbers inside them count by value. Each name is split into digit and text
 * runs that are compared pairwise, and later tie-breaks make sure that only identical names
 * compare equal.
 */
#include "core/assets/natural_sort.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace zazuv::sort {
namespace {

bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

std::strong_ordering compare_runs(const NaturalRun& a, const NaturalRun& b) {
  if (a.digits && b.digits) {
    std::string_view x = a.text, y = b.text;
    // A run of zeros alone gives npos, which min turns into the full length, so "000" becomes
    // empty and ranks as zero.
    x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
    y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
    // With leading zeros gone the longer run is the larger number, so runs too long for an integer
    // type still compare correctly.
    if (x.size() != y.size()) return x.size() <=> y.size();
    return x.compare(y) <=> 0;
  }
  if (a.digits != b.digits) return a.digits ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.text.compare(b.text) <=> 0;
}

}  // namespace

std::vector<NaturalRun> natural_key(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  std::vector<NaturalRun> runs;
  for (char c : lower) {
    const bool d = is_digit_byte(c);
    if (runs.empty() || runs.back().digits != d) runs.push_back({d, {}});
    runs.back().text += c;
  }
  return runs;
}

std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  const auto ka = natural_key(a);
  const auto kb = natural_key(b);
  const size_t n = std::min(ka.size(), kb.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_runs(ka[i], kb[i]); c != 0) return c;
  }
  if (ka.size() != kb.size()) return ka.size() <=> kb.size();
  // Decides names whose runs all tie, such as "img01" before "img1".
  return a.compare(b) <=> 0;
}

}  // namespace zazuv::sort
