#pragma once
// Moving an instant by the distance between two others, as the end of a
// span follows its start.

#include <cstdint>
#include <optional>

#include "core/calendar/day_instant.hpp"

namespace zazuv::timeline {

// hours_per_day is 24 for every calendar but a custom one. Gives none when
// the arithmetic overflows or the result leaves the story range.
std::optional<DayInstant> shift_instant(const DayInstant& instant, const DayInstant& from,
                                        const DayInstant& to, std::uint32_t hours_per_day);

}  // namespace zazuv::timeline
