/*
 * Turns story instants into text for the active kind of calendar and places labelled ticks on the
 * time axis. The text functions build on one another: date_label picks the calendar,
 * display_instant adds the clock and the "c. " mark, and display_long puts a weekday in front.
 * display_short uses a label without the year where precision and calendar allow it, and otherwise
 * falls back to display_instant. year_ticks takes its spacing from tick_step. Nothing is kept
 * between calls.
 */
#include "core/calendar/display.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/calendar/gregorian_text.hpp"
#include "core/calendar/int_math.hpp"
#include "core/calendar/realcal.hpp"

namespace zazuv::calendar {
namespace {

using Kind = WorkingCalendar::Kind;

constexpr std::array<std::string_view, 7> kWeekdaysEnglish = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kWeekdaysIndonesian = {"Sen", "Sel", "Rab", "Kam", "Jum", "Sab", "Min"};

// Callers dereference minutes after this test, so hour or minute precision without minutes has to
// come out false.
bool shows_clock(const DayInstant& instant) { return has_time_of_day(instant.precision) && instant.minutes; }

DayInstant day_instant_on(std::int64_t day) { return DayInstant{day, std::nullopt, false, Precision::Day}; }

// Suited to positive factors such as those in tick_step: an overflow yields the largest value
// whatever the signs.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace

std::string format_clock(std::uint32_t minutes) { return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60); }

std::string relative_label(std::int64_t anchor, const DayInstant& instant, bool indonesian) {
  // The anchor itself is day 1, not day 0: with anchor 100, day 102 gives 3, day 99 gives 0 and
  // day 98 gives -1.
  const std::int64_t n = instant.day - anchor + 1;
  const char* word = indonesian ? "Hari" : "Day";
  if (shows_clock(instant)) return fmt::format("{} {}, {}", word, n, format_clock(*instant.minutes));
  return fmt::format("{} {}", word, n);
}

std::string date_label(const WorkingCalendar& cal, std::int64_t day, Precision precision) {
  switch (cal.kind) {
    case Kind::Gregorian: return gregorian::display(day, static_cast<std::uint8_t>(precision), cal.indonesian);
    case Kind::RealSystem: return realcal::display(cal.system, day, precision, cal.indonesian);
    case Kind::Custom: return custom::display(*cal.custom, day, precision);
    case Kind::Relative: return relative_label(cal.anchor, day_instant_on(day), cal.indonesian);
  }
  return {};
}

std::string display_instant(const WorkingCalendar& cal, const DayInstant& instant) {
  std::string text;
  // relative_label writes the clock itself, so the clock is appended in the other branch alone;
  // doing it for both would print the time twice.
  if (cal.is_relative()) {
    text = relative_label(cal.anchor, instant, cal.indonesian);
  } else {
    text = date_label(cal, instant.day, instant.precision);
    if (shows_clock(instant)) text = fmt::format("{}, {}", text, format_clock(*instant.minutes));
  }
  // Era precision gets the mark even when circa is false; a Gregorian era label would otherwise
  // read exactly like a year label.
  if (instant.circa || instant.precision == Precision::Era) return "c. " + text;
  return text;
}

std::string display_long(const WorkingCalendar& cal, const DayInstant& instant) {
  std::string text = display_instant(cal, instant);
  if (day_or_finer(instant.precision)) {
    // The weekday goes before the approximation mark, as in "Mon, c. 1 Jan 1". A calendar without
    // a weekday for this day leaves the text as it was.
    if (auto weekday = weekday_name(cal, instant.day)) return fmt::format("{}, {}", *weekday, text);
  }
  return text;
}

std::optional<std::string> weekday_name(const WorkingCalendar& cal, std::int64_t day) {
  switch (cal.kind) {
    case Kind::Relative: return std::nullopt;
    case Kind::Custom: return custom::weekday(*cal.custom, day);
    default: {
      // Day 1 is a Monday, index 0. The floored remainder keeps earlier days in range: day 0 gives
      // 6, Sunday, where a plain % would give -1.
      const auto index = static_cast<std::size_t>(floor_mod(day - 1, 7));
      return std::string((cal.indonesian ? kWeekdaysIndonesian : kWeekdaysEnglish)[index]);
    }
  }
}

std::string display_short(const WorkingCalendar& cal, const DayInstant& instant) {
  if (!day_or_finer(instant.precision) || cal.is_relative()) return display_instant(cal, instant);
  std::string text;
  switch (cal.kind) {
    case Kind::RealSystem: text = realcal::day_month_label(cal.system, instant.day, cal.indonesian); break;
    case Kind::Custom: text = custom::day_month_label(*cal.custom, instant.day); break;
    default: text = gregorian::day_month_label(instant.day, cal.indonesian); break;
  }
  if (shows_clock(instant)) text = fmt::format("{}, {}", text, format_clock(*instant.minutes));
  if (instant.circa) return "c. " + text;
  return text;
}

std::string year_label(const WorkingCalendar& cal, std::int64_t day) {
  if (cal.is_relative()) return relative_label(cal.anchor, day_instant_on(day), cal.indonesian);
  return date_label(cal, day, Precision::Year);
}

// Finds the first step in 1, 2, 5, 10, 20, 50 and so on for which span / step, rounded down, is at
// most max_count. Span 95 with max_count 10 gives 95, 47, 19, then 9, so the step is 10. A
// max_count of 0 counts as 1.
std::int64_t tick_step(std::int64_t span, std::uint64_t max_count) {
  const auto max = static_cast<std::int64_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(max_count, 1),
                                                                     std::numeric_limits<std::int64_t>::max()));
  std::int64_t magnitude = 1;
  while (magnitude < 3'650'000'001) {
    for (std::int64_t factor : {1, 2, 5}) {
      const std::int64_t step = saturating_mul(magnitude, factor);
      if (span / step <= max) return step;
    }
    magnitude = saturating_mul(magnitude, 10);
  }
  return magnitude;
}

std::vector<YearTick> year_ticks(const WorkingCalendar& cal, std::int64_t first, std::int64_t last,
                                 std::uint64_t max_count) {
  std::vector<YearTick> out;
  if (last < first) return out;
  // Tested before a tick is added, so the list can reach max_count + 1 entries, which leaves room
  // for a tick at both ends.
  const auto room = [&] { return out.size() <= max_count; };
  if (cal.is_relative()) {
    std::int64_t span = last - first;
    const std::int64_t step = tick_step(span < 2 ? 1 : span, max_count);
    // Ticks sit at whole steps from the anchor, starting at or before first, so they don't shift
    // as the range moves. With anchor 100, first 95 and step 10, the first tick is day 90.
    for (std::int64_t day = cal.anchor + step * floor_div(first - cal.anchor, step); day <= last + step && room();
         day += step) {
      out.push_back({relative_label(cal.anchor, day_instant_on(day), cal.indonesian), day});
    }
    return out;
  }
  const std::int64_t y1 = date_of_day(cal, first).year;
  const std::int64_t y2 = date_of_day(cal, last).year + 1;
  const std::int64_t span = y2 - y1;
  const std::int64_t step = tick_step(span < 2 ? 1 : span, max_count);
  // Years are multiples of the step, so a range from 1987 with step 10 starts at 1980. A year with
  // no start day is skipped and the rest still appear.
  for (std::int64_t year = step * floor_div(y1, step); year <= y2 && room(); year += step) {
    if (const auto start = year_start_day(cal, year)) out.push_back({year_label(cal, *start), *start});
  }
  return out;
}

}  // namespace zazuv::calendar
