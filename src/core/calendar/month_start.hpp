#pragma once
// The first day of one month of a calendar year, with the month's label.

#include <cstdint>
#include <string>

namespace zazuv {

struct MonthStart {
  std::string label;
  std::int64_t start = 0;  // day number of the month's first day
  bool operator==(const MonthStart&) const = default;
};

}  // namespace zazuv
