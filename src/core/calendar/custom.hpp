#pragma once
// Invented calendars: a writer's definition (`CustomCalendar`) checked and
// compiled, and the arithmetic between day numbers and its dates. Labels are
// shown as the writer defined them, in any display language.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/calendar_era.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/calendar/day_instant.hpp"
#include "core/calendar/gregorian.hpp"
#include "core/calendar/month_start.hpp"

namespace zazuv::custom {

inline constexpr std::uint32_t kMaxMonths = 40;
inline constexpr std::uint32_t kMaxMonthDays = 400;
inline constexpr std::uint32_t kMaxLeapEvery = 10'000;
inline constexpr std::uint32_t kMaxLeapDays = 400;
inline constexpr std::uint32_t kMaxHoursPerDay = 99;

struct CompiledMonth {
  std::string name;  // trimmed
  std::uint32_t days = 0;
};

struct CompiledCustomCalendar {
  std::optional<LeapRule> leap;
  std::vector<CompiledMonth> months;
  std::vector<CustomEra> eras;  // named eras only, stably sorted by start_year
  std::vector<std::string> weekdays;
  std::int64_t epoch_day = 1;
  std::int64_t common_year_days = 0;
  std::uint32_t hours_per_day = 24;
};

// The era a year falls in and the year counted in it.
struct EraYear {
  const CustomEra* era = nullptr;
  std::int64_t year = 0;
};

std::expected<CompiledCustomCalendar, std::string> compile(const CustomCalendar& definition);

double mean_year_days(const CompiledCustomCalendar& cal);
std::int64_t year_start_day(const CompiledCustomCalendar& cal, std::int64_t year);
bool is_leap_year(const CompiledCustomCalendar& cal, std::int64_t year);
std::vector<std::uint32_t> month_lengths(const CompiledCustomCalendar& cal, std::int64_t year);
std::int64_t year_of_day(const CompiledCustomCalendar& cal, std::int64_t day);
gregorian::Date date_of_day(const CompiledCustomCalendar& cal, std::int64_t day);
// "that date is too far away" / "that day is not in the calendar".
std::expected<std::int64_t, std::string> compose(const CompiledCustomCalendar& cal,
                                                 const std::optional<CalendarEra>& era, std::int64_t year,
                                                 std::uint32_t month, std::uint32_t day);
std::optional<EraYear> find_era(const CompiledCustomCalendar& cal, std::int64_t year);
std::string display(const CompiledCustomCalendar& cal, std::int64_t day, Precision precision);
DateParts date_parts(const CompiledCustomCalendar& cal, std::int64_t day);
std::string day_month_label(const CompiledCustomCalendar& cal, std::int64_t day);
std::optional<std::string> weekday(const CompiledCustomCalendar& cal, std::int64_t day);
std::vector<MonthStart> months_of_year(const CompiledCustomCalendar& cal, std::int64_t day);
std::vector<std::string> month_names(const CompiledCustomCalendar& cal);
std::vector<std::vector<std::string>> month_aliases(const CompiledCustomCalendar& cal);
std::vector<CalendarEra> eras(const CompiledCustomCalendar& cal);
std::vector<std::string> era_names(const CompiledCustomCalendar& cal);

}  // namespace zazuv::custom
