#pragma once
// An era name a writer may type with a year; the calendar's own composition
// turns a year of the era into a year of its count.

#include <cstdint>
#include <string>

namespace zazuv {

struct CalendarEra {
  std::string name;            // matched ignoring ASCII letter case
  std::int64_t start_year = 0;
  bool negative = false;       // years count backwards from start_year
  bool operator==(const CalendarEra&) const = default;
};

}  // namespace zazuv
