/*
 * Measures spans on a working calendar and checks an event against a person's birth and death.
 * Dates of coarse precision are widened to their last possible day by last_day, and check_life
 * compares against that day so that vagueness alone raises no issue. Relative calendars use
 * Gregorian lengths instead of calendar lookups.
 */
#include "core/calendar/spans.hpp"

#include <cmath>
#include <limits>

#include "core/calendar/gregorian.hpp"

namespace zazuv::calendar {

std::int64_t years_between(const WorkingCalendar& cal, std::int64_t from, std::int64_t to) {
  if (cal.is_relative()) {
    const double years = std::floor(static_cast<double>(to - from) / 365.2425);
    if (std::isnan(years)) return 0;
    if (years >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (years <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(years);
  }
  const gregorian::Date a = date_of_day(cal, from);
  const gregorian::Date b = date_of_day(cal, to);
  std::int64_t years = b.year - a.year;
  // Takes off a year whose anniversary is not reached: 15 March 2000 to 14 March 2010 is 9. A
  // target shortly before the start gives -1, which check_life drops as an age.
  if (b.month < a.month || (b.month == a.month && b.day < a.day)) --years;
  return years;
}

std::optional<std::int64_t> next_year_start(const WorkingCalendar& cal, const DayInstant& instant) {
  return year_start_day(cal, date_of_day(cal, instant.day).year + 1);
}

std::int64_t gregorian_last_day(const DayInstant& instant) {
  if (day_or_finer(instant.precision)) return instant.day;
  const gregorian::Date d = gregorian::date_of_day(instant.day);
  if (instant.precision == Precision::Month) {
    return gregorian::day_number(d.year, d.month, gregorian::days_in_month(d.year, d.month));
  }
  return gregorian::day_number(d.year, 12, 31);
}

std::int64_t last_day(const WorkingCalendar& cal, const DayInstant& instant) {
  if (cal.is_relative()) return gregorian_last_day(instant);
  if (day_or_finer(instant.precision)) return instant.day;
  std::optional<std::int64_t> candidate;
  if (instant.precision == Precision::Month) {
    for (const MonthStart& m : months_of_year(cal, instant.day)) {
      // The month ends the day before the next one starts. The year's last month finds no later
      // start and falls through to the next year's first day, as year precision does.
      if (m.start > instant.day) {
        candidate = m.start - 1;
        break;
      }
    }
  }
  if (!candidate) {
    if (const auto next = next_year_start(cal, instant)) candidate = *next - 1;
  }
  if (!candidate || *candidate < instant.day) return gregorian_last_day(instant);
  return *candidate;
}

LifeCheck check_life(const WorkingCalendar& cal, const DayInstant& start, const std::optional<DayInstant>& end,
                     bool is_memory, const std::optional<DayInstant>& born, const std::optional<DayInstant>& died) {
  const std::int64_t last = last_day(cal, end ? *end : start);
  LifeCheck out;
  if (born) {
    const std::int64_t age = years_between(cal, born->day, start.day);
    if (age >= 0) out.age = age;
  }
  // Memories and approximate starts still get an age but are never reported as conflicts.
  if (is_memory || start.circa) return out;
  if (died && !died->circa) {
    const std::int64_t death_last = last_day(cal, *died);
    // A death known only as June 1990 counts as 30 June, so an event on 20 June passes.
    if (start.day > death_last) {
      out.issue = {LifeIssue::Kind::AfterDeath, start.day - death_last};
      return out;
    }
  }
  if (born && !born->circa && born->day > last) {
    out.issue = {LifeIssue::Kind::BeforeBirth, born->day - last};
    out.age.reset();
  }
  return out;
}

}  // namespace zazuv::calendar
