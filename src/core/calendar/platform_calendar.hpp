#pragma once
// The adapter to the calendar library (ICU) for the eight real calendar
// systems: dates of day numbers and day numbers of dates, with the year,
// month and day information the calendar code reads. Nothing else of the
// library is used. Gregorian-based systems count proleptically: no Julian
// switch happens.
//
// Years: `extended_year` is the year the arithmetic counts in. For the
// lunisolar systems (chinese, dangi) it is the related Gregorian year (the
// Gregorian year in which the calendar year begins); for japanese the
// Gregorian year; for buddhist the Buddhist year; else the calendar's own.

#include <cstdint>
#include <optional>
#include <string>

#include "core/calendar/calendar_records.hpp"

namespace zazuv::realcal {

// The days the library converts; callers clamp to this range.
inline constexpr std::int64_t kFirstPlatformDay = -365'242'499;  // -999999-01-01
inline constexpr std::int64_t kLastPlatformDay = 365'242'134;    // 999999-12-31

struct PlatformDate {
  bool cyclic = false;          // a year of the 60-year cycle instead of an era year
  std::string era_code;         // era years only: "reiwa", "ah", "bce", ...
  std::int64_t era_year = 0;    // era years: the year within the era; cyclic: its place 1..60
  std::int64_t extended_year = 0;
  std::uint32_t month_code = 1; // the month's code number within the year, 1..12
  bool leap_month = false;      // the code's leap flag (Adar I, Chinese leap months)
  std::uint32_t ordinal_month = 1;
  std::uint32_t day = 1;
  std::uint32_t months_in_year = 12;
  bool operator==(const PlatformDate&) const = default;
};

struct MonthCode {
  std::uint32_t number = 1;
  bool leap = false;
};

// The fields of a date to make. `era_code` empty means `year` is the
// extended year; `ordinal_month` set means the month counts from the
// year's first, else `code` names it.
struct DateFields {
  std::string era_code;
  std::int64_t year = 0;
  std::optional<std::uint32_t> ordinal_month;
  MonthCode code;
  std::uint32_t day = 1;
};

bool is_real_system(CalendarSystem system);
// The day is clamped to the platform range first.
PlatformDate date_from_day(CalendarSystem system, std::int64_t day);
// None when the library refuses the fields (an era the system lacks, a year
// beyond its range, an ordinal month beyond the year). Days beyond a
// month's end roll over; callers compare the day of the made date.
std::optional<std::int64_t> day_from_fields(CalendarSystem system, const DateFields& fields);

}  // namespace zazuv::realcal
