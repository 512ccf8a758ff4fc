#pragma once
// Proleptic Gregorian arithmetic on day numbers: day 1 is 0001-01-01, day 0
// is 0000-12-31, years are numbered astronomically (year 0 is 1 BCE). The
// count equals the Rata Die ordinal. Exact for every day within
// +-2^62, far beyond the story range.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/calendar/calendar_era.hpp"

namespace zazuv::gregorian {

struct Date {
  std::int64_t year = 0;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  bool operator==(const Date&) const = default;
};

// A composed year may lie at most this far either side of year 0.
inline constexpr std::int64_t kMaxComposeYear = 10'000'001;

bool is_leap_year(std::int64_t year);
// 30 for April, June, September, November; 28/29 for February; 31 for any
// other value, including months above 12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);
// Does not check month or day; callers do.
std::int64_t day_number(std::int64_t year, std::uint32_t month, std::uint32_t day);
Date date_of_day(std::int64_t day);
// A typed date, optionally in one of eras(): the day number, or
// "that date is too far away" / "that day is not in the calendar".
std::expected<std::int64_t, std::string> compose(const std::optional<CalendarEra>& era,
                                                 std::int64_t year, std::uint32_t month,
                                                 std::uint32_t day);

}  // namespace zazuv::gregorian
