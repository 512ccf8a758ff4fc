/*
 * Moves an instant by the distance from one instant to another, in whole days when it has no time
 * of day and in minutes otherwise. Each step that could overflow is checked and ends the shift
 * with no result.
 */
#include "core/calendar/shift_instant.hpp"

#include <algorithm>

#include "core/calendar/int_math.hpp"

namespace zazuv::timeline {

std::optional<DayInstant> shift_instant(const DayInstant& instant, const DayInstant& from,
                                        const DayInstant& to, std::uint32_t hours_per_day) {
  std::int64_t days = 0;
  if (__builtin_sub_overflow(to.day, from.day, &days)) return std::nullopt;
  DayInstant out = instant;
  if (!instant.minutes) {
    if (__builtin_add_overflow(instant.day, days, &out.day)) return std::nullopt;
  } else {
    const std::int64_t per_day = static_cast<std::int64_t>(std::max<std::uint32_t>(hours_per_day, 1)) * 60;
    std::int64_t distance = 0;
    if (__builtin_mul_overflow(days, per_day, &distance)) return std::nullopt;
    // If either end lacks a time, only their distance in days counts.
    if (from.minutes && to.minutes) {
      const std::int64_t delta = static_cast<std::int64_t>(*to.minutes) - static_cast<std::int64_t>(*from.minutes);
      if (__builtin_add_overflow(distance, delta, &distance)) return std::nullopt;
    }
    std::int64_t total = 0;
    if (__builtin_mul_overflow(instant.day, per_day, &total) ||
        __builtin_add_overflow(total, static_cast<std::int64_t>(*instant.minutes), &total) ||
        __builtin_add_overflow(total, distance, &total)) {
      return std::nullopt;
    }
    // Rounding down keeps the minutes within the day for negative totals: -30 with 1440 minutes a
    // day is day -1, minute 1410.
    out.day = floor_div(total, per_day);
    out.minutes = static_cast<std::uint32_t>(floor_mod(total, per_day));
    if (out.precision == Precision::Hour && *out.minutes % 60 != 0) out.precision = Precision::Minute;
  }
  // A day beyond the story range could be stored but never read back.
  if (!in_story_range(out.day)) return std::nullopt;
  return out;
}

}  // namespace zazuv::timeline
