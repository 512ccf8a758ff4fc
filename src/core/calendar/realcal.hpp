#pragma once
// The real calendar systems other than the Gregorian one (japanese, the two
// Hijri calendars, chinese, dangi, hebrew, buddhist, persian): their era
// codes and display names, month names, typed month numbers, labels in
// English and Indonesian, and composition of typed dates. The arithmetic
// itself is the calendar library's (platform_calendar.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar/calendar_era.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/calendar/day_instant.hpp"
#include "core/calendar/gregorian.hpp"
#include "core/calendar/month_start.hpp"
#include "core/calendar/platform_calendar.hpp"

namespace zazuv::realcal {

// The first day of a year of the arithmetic's count; none beyond 32 bits or
// when the library refuses it.
std::optional<std::int64_t> year_start_day(CalendarSystem system, std::int64_t year);
// (year of the arithmetic's count, ordinal month, day of month).
gregorian::Date date_of_day(CalendarSystem system, std::int64_t day);
// None inside a leap month of the lunisolar systems, which has no typed number.
std::optional<DateParts> date_parts(CalendarSystem system, std::int64_t day);
// Every refusal is "that day is not in the calendar".
std::expected<std::int64_t, std::string> compose(CalendarSystem system, const std::optional<CalendarEra>& era,
                                                 std::int64_t year, std::uint32_t month, std::uint32_t day);
std::string display(CalendarSystem system, std::int64_t day, Precision precision, bool indonesian);
std::string month_label(CalendarSystem system, const PlatformDate& date, bool indonesian);
std::string day_month_label(CalendarSystem system, std::int64_t day, bool indonesian);
std::vector<MonthStart> months_of_year(CalendarSystem system, std::int64_t day, bool indonesian);
std::vector<std::string> month_names(CalendarSystem system, bool indonesian);
std::vector<std::vector<std::string>> month_aliases(CalendarSystem system);
std::vector<std::string> era_codes(CalendarSystem system);
std::vector<CalendarEra> eras(CalendarSystem system);
double avg_year_days(CalendarSystem system);

}  // namespace zazuv::realcal

namespace zazuv::calendar {

// "showa" -> "Shōwa"; a code without a display name is shown unchanged.
std::string era_display_name(std::string_view code);
// "Ō"/"ō" to "O"/"o"; none when the text is plain ASCII.
std::optional<std::string> fold_macrons(std::string_view text);

}  // namespace zazuv::calendar
