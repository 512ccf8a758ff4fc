#include "core/calendar/shift_instant.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zazuv::timeline {
namespace {

DayInstant at(std::int64_t day, Precision p, std::optional<std::uint32_t> minutes = std::nullopt,
              bool circa = false) {
  return DayInstant{day, minutes, circa, p};
}

TEST(ShiftInstant, MovesByTheDistance) {
  struct Case {
    DayInstant instant, from, to;
    std::uint32_t hours;
    DayInstant want;
  };
  const Case cases[] = {
      // 10:00 moved by 09:00 -> 09:30 of one day: 10:30, now minute precision.
      {at(100, Precision::Hour, 600), at(100, Precision::Hour, 540), at(100, Precision::Minute, 570), 24,
       at(100, Precision::Minute, 630)},
      // Across midnight into the next day.
      {at(100, Precision::Minute, 1400), at(5, Precision::Minute, 0), at(5, Precision::Minute, 100), 24,
       at(101, Precision::Minute, 60)},
      // Backwards across midnight and over day 0.
      {at(1, Precision::Hour, 60), at(10, Precision::Hour, 600), at(9, Precision::Hour, 480), 24,
       at(-1, Precision::Hour, 1380)},
      // A whole-hour move keeps hour precision.
      {at(7, Precision::Hour, 600, true), at(0, Precision::Day), at(2, Precision::Day), 24,
       at(9, Precision::Hour, 600, true)},
      // No minutes: only the day moves, whatever the times of from and to.
      {at(50, Precision::Month), at(0, Precision::Minute, 10), at(3, Precision::Minute, 900), 24,
       at(53, Precision::Month)},
      // A custom day of 10 hours: 550 minutes + 100 carries into the next day.
      {at(0, Precision::Minute, 550), at(0, Precision::Minute, 0), at(0, Precision::Minute, 100), 10,
       at(1, Precision::Minute, 50)},
      // Zero hours per day counts as one.
      {at(0, Precision::Minute, 30), at(0, Precision::Minute, 0), at(0, Precision::Minute, 45), 0,
       at(1, Precision::Minute, 15)},
  };
  for (const auto& c : cases) {
    auto r = shift_instant(c.instant, c.from, c.to, c.hours);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want) << c.want.day << " " << c.want.minutes.value_or(0);
  }
}

TEST(ShiftInstant, OverflowAndRangeGiveNothing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(shift_instant(at(1, Precision::Day), at(kMin, Precision::Day), at(kMax, Precision::Day), 24));
  EXPECT_FALSE(shift_instant(at(kMax / 100, Precision::Minute, 0), at(0, Precision::Day), at(1, Precision::Day), 24));
  EXPECT_FALSE(shift_instant(at(kMaxStoryDay, Precision::Day), at(0, Precision::Day), at(1, Precision::Day), 24));
  EXPECT_TRUE(shift_instant(at(kMaxStoryDay - 1, Precision::Day), at(0, Precision::Day), at(1, Precision::Day), 24));
}

}  // namespace
}  // namespace zazuv::timeline
