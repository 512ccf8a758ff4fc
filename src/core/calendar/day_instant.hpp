#pragma once
// A point on the story time line: a day number (see gregorian.hpp), an
// optional time of day, an approximation mark and how much of it is meant.

#include <cstdint>
#include <optional>

namespace zazuv {

// Ordered from coarse to fine; the values are the serialised order.
enum class Precision : std::uint8_t { Era = 0, Year = 1, Month = 2, Day = 3, Hour = 4, Minute = 5 };

// Story days lie at most this far either side of 0001-01-01 (about ten
// million years); every reader and composer refuses a day beyond it.
inline constexpr std::int64_t kMaxStoryDay = 3'650'000'000;

constexpr bool in_story_range(std::int64_t day) { return day >= -kMaxStoryDay && day <= kMaxStoryDay; }

struct DayInstant {
  std::int64_t day = 1;
  // Minutes since the start of the day; present exactly at hour or minute precision.
  std::optional<std::uint32_t> minutes;
  bool circa = false;
  Precision precision = Precision::Day;
  bool operator==(const DayInstant&) const = default;
};

constexpr bool has_time_of_day(Precision p) { return p == Precision::Hour || p == Precision::Minute; }
constexpr bool day_or_finer(Precision p) { return p >= Precision::Day; }

}  // namespace zazuv
