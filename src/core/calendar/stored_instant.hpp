#pragma once
// The sort text written beside scene dates (`story_sort`): compared as byte
// strings, sort texts order instants by day, then minute. Days whose
// canonical texts would not sort are written as a fixed-width day count:
// year 0 and earlier as "0000." + (day + 10^12) in 13 digits, year 10000
// and later as "9999." + the same, each [+ "." + minutes in 4 digits].

#include <optional>
#include <string>
#include <string_view>

#include "core/calendar/day_instant.hpp"

namespace zazuv::calendar {

std::string format_stored_instant(const DayInstant& instant);
// Reads a sort text or a canonical text; anything unreadable gives none.
std::optional<DayInstant> parse_stored_instant(std::string_view text);

}  // namespace zazuv::calendar
