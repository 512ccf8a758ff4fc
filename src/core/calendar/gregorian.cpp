/*
 * Converts between day numbers and proleptic Gregorian dates with closed formulas, without loops
 * or tables. day_number is the base: date_of_day finds the year by cycle lengths and then calls
 * day_number to settle month and day, and compose checks a typed date before passing it on.
 * Floored division carries the same formulas through year 0 and below.
 */
#include "core/calendar/gregorian.hpp"

#include "core/calendar/int_math.hpp"

namespace zazuv::gregorian {

bool is_leap_year(std::int64_t year) {
  // The floored remainder makes the rule hold for negative years too: 0 and -4 are leap years, as
  // is 2000, while 1900 is not.
  if (floor_mod(year, 4) != 0) return false;
  return floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap_year(year) ? 29 : 28;
    default: return 31;
  }
}

std::int64_t day_number(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t p = year - 1;
  const std::int64_t m = month;
  std::int64_t c = 0;
  // The month term below counts as if February had 30 days, so dates from March on take back one
  // day in a leap year and two otherwise. For 5 March 2024 the term is 61, less 1, plus 5, which
  // is day 65 of the year.
  if (m >= 3) c = is_leap_year(year) ? -1 : -2;
  return 365 * p + floor_div(p, 4) - floor_div(p, 100) + floor_div(p, 400) +
         floor_div(367 * m - 362, 12) + c + static_cast<std::int64_t>(day);
}

Date date_of_day(std::int64_t n) {
  const std::int64_t d0 = n - 1;
  // The cycles of 400, 100, 4 and 1 years are peeled off in turn, from a zero-based day. Only the
  // first division needs flooring, since the remainders after it are non-negative.
  const std::int64_t q400 = floor_div(d0, 146097);
  const std::int64_t d1 = floor_mod(d0, 146097);
  const std::int64_t q100 = d1 / 36524;
  const std::int64_t d2 = d1 % 36524;
  const std::int64_t q4 = d2 / 1461;
  const std::int64_t d3 = d2 % 1461;
  const std::int64_t q1 = d3 / 365;
  std::int64_t year = 400 * q400 + 100 * q100 + 4 * q4 + q1;
  // The last day of a 400-year or 4-year cycle still belongs to the year before.
  if (q100 != 4 && q1 != 4) year += 1;
  const std::int64_t prior = n - day_number(year, 1, 1);
  std::int64_t correction = 0;
  // Pads February to 30 days, the reverse of the correction in day_number, so that one linear
  // formula finds the month. For 5 March 2024, 64 days have passed; 64 + 1 gives 1153 / 367, month
  // 3.
  if (n >= day_number(year, 3, 1)) correction = is_leap_year(year) ? 1 : 2;
  const auto month = static_cast<std::uint32_t>(floor_div(12 * (prior + correction) + 373, 367));
  const auto day = static_cast<std::uint32_t>(n - day_number(year, month, 1) + 1);
  return Date{year, month, day};
}

std::expected<std::int64_t, std::string> compose(const std::optional<CalendarEra>& era,
                                                 std::int64_t year, std::uint32_t month,
                                                 std::uint32_t day) {
  const std::string too_far = "that date is too far away";
  std::int64_t y = year;
  if (era) {
    bool overflow = false;
    if (era->negative) {
      // Backward eras count down from start_year: with start 0, year 1 is 0 and year 44 is -43.
      // Each step is checked because the typed year can be any 64-bit value.
      overflow = __builtin_sub_overflow(era->start_year, year, &y) || __builtin_add_overflow(y, 1, &y);
    } else {
      overflow = __builtin_add_overflow(era->start_year, year, &y) || __builtin_sub_overflow(y, 1, &y);
    }
    if (overflow) return std::unexpected(too_far);
  }
  // The range test comes before day_number, whose multiplication by 365 has no overflow check of
  // its own.
  if (y > kMaxComposeYear || y < -kMaxComposeYear) return std::unexpected(too_far);
  // The month has to be tested before days_in_month is asked, because that function answers 31 for
  // months that don't exist.
  if (day == 0 || month < 1 || month > 12 || day > days_in_month(y, month)) {
    return std::unexpected("that day is not in the calendar");
  }
  return day_number(y, month, day);
}

}  // namespace zazuv::gregorian
