#pragma once
// The days an instant covers, ages in whole years, and the check that a
// character is alive in a scene.

#include <cstdint>
#include <optional>

#include "core/calendar/day_instant.hpp"
#include "core/calendar/working_calendar.hpp"

namespace zazuv::calendar {

struct LifeIssue {
  enum class Kind : std::uint8_t { None, AfterDeath, BeforeBirth };
  Kind kind = Kind::None;
  std::int64_t days = 0;  // AfterDeath: scene start - last day of death; BeforeBirth: birth - last day of scene
  bool operator==(const LifeIssue&) const = default;
};

struct LifeCheck {
  std::optional<std::int64_t> age;
  LifeIssue issue;
  bool operator==(const LifeCheck&) const = default;
};

std::int64_t years_between(const WorkingCalendar& cal, std::int64_t from, std::int64_t to);
std::optional<std::int64_t> next_year_start(const WorkingCalendar& cal, const DayInstant& instant);
std::int64_t last_day(const WorkingCalendar& cal, const DayInstant& instant);
std::int64_t gregorian_last_day(const DayInstant& instant);
LifeCheck check_life(const WorkingCalendar& cal, const DayInstant& start, const std::optional<DayInstant>& end,
                     bool is_memory, const std::optional<DayInstant>& born, const std::optional<DayInstant>& died);

}  // namespace zazuv::calendar
