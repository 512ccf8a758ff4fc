#pragma once
// The calendar a project shows and accepts dates in, built from its setting
// once per request, and the operations every kind answers: the Gregorian
// rules, a real calendar system, the relative day count, or a writer's own
// calendar.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_era.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/calendar/custom.hpp"
#include "core/calendar/day_instant.hpp"
#include "core/calendar/gregorian.hpp"
#include "core/calendar/month_start.hpp"

namespace zazuv::calendar {

struct WorkingCalendar {
  enum class Kind : std::uint8_t { Gregorian, RealSystem, Relative, Custom };
  Kind kind = Kind::Gregorian;
  CalendarSystem system = CalendarSystem::Gregorian;
  std::int64_t anchor = 1;  // relative: the day called Day 1
  std::shared_ptr<const custom::CompiledCustomCalendar> custom;
  bool indonesian = false;  // every text in Indonesian instead of English

  bool is_relative() const { return kind == Kind::Relative; }
};

std::expected<WorkingCalendar, std::string> from_config(const CalendarConfig& config, bool indonesian);
WorkingCalendar gregorian_calendar(bool indonesian);

std::optional<std::int64_t> year_start_day(const WorkingCalendar& cal, std::int64_t year);
gregorian::Date date_of_day(const WorkingCalendar& cal, std::int64_t day);
std::optional<DateParts> date_parts_of_day(const WorkingCalendar& cal, std::int64_t day);
std::vector<CalendarEra> eras(const WorkingCalendar& cal);
std::expected<std::int64_t, std::string> day_of_date(const WorkingCalendar& cal, const std::optional<CalendarEra>& era,
                                                     std::int64_t year, std::uint32_t month, std::uint32_t day);
std::expected<std::int64_t, std::string> compose_with_era(const WorkingCalendar& cal,
                                                          const std::optional<std::string>& era, std::int64_t year,
                                                          std::uint32_t month, std::uint32_t day);
std::expected<DayInstant, std::string> compose_instant(const WorkingCalendar& cal, const DateInput& input);
std::vector<MonthStart> months_of_year(const WorkingCalendar& cal, std::int64_t day);
std::vector<std::string> month_names(const WorkingCalendar& cal);
std::vector<std::vector<std::string>> reading_month_names(const WorkingCalendar& cal);
std::vector<std::string> era_names(const WorkingCalendar& cal);
double avg_year_days(const WorkingCalendar& cal);
// 24 but for a custom calendar, which sets its own.
std::uint32_t hours_per_day(const WorkingCalendar& cal);
std::uint32_t minutes_per_day(const WorkingCalendar& cal);

}  // namespace zazuv::calendar
