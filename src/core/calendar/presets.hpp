#pragma once
// The ready-made invented calendars offered as starting points.

#include <cstdint>
#include <vector>

#include "core/calendar/calendar_records.hpp"

namespace zazuv::calendar {

// "Month {n}" of 30 days.
void push_default_month(CustomCalendar& cal, std::uint32_t number);
// "12 × 30 days", "Renamed Earth", "Reckoning of Aster", built afresh.
std::vector<CustomCalendar> presets();

}  // namespace zazuv::calendar
