#pragma once
// Story instants as the writer sees them in a working calendar: the normal
// text, the long text with its weekday, the short text of timeline items,
// and the year ticks of the time axis.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/day_instant.hpp"
#include "core/calendar/working_calendar.hpp"

namespace zazuv::calendar {

struct YearTick {
  std::string label;
  std::int64_t day = 0;
  bool operator==(const YearTick&) const = default;
};

std::string display_instant(const WorkingCalendar& cal, const DayInstant& instant);
std::string display_long(const WorkingCalendar& cal, const DayInstant& instant);
std::string display_short(const WorkingCalendar& cal, const DayInstant& instant);
std::string date_label(const WorkingCalendar& cal, std::int64_t day, Precision precision);
// "Day 3", "Hari 12", "Day 3, 14:00".
std::string relative_label(std::int64_t anchor, const DayInstant& instant, bool indonesian);
std::optional<std::string> weekday_name(const WorkingCalendar& cal, std::int64_t day);
std::string format_clock(std::uint32_t minutes);  // "09:05"
std::string year_label(const WorkingCalendar& cal, std::int64_t day);
std::vector<YearTick> year_ticks(const WorkingCalendar& cal, std::int64_t first, std::int64_t last,
                                 std::uint64_t max_count);
std::int64_t tick_step(std::int64_t span, std::uint64_t max_count);

}  // namespace zazuv::calendar
