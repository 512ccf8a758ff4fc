/*
 * Does the date arithmetic for calendars a writer defines. `compile` checks and cleans a
 * definition once, and the other functions take its result and rely on those checks. Days are
 * counted on one integer line: year_start_day places each year on it, year_of_day and date_of_day
 * go from a day to a date, and `compose` goes back. Eras only relabel years, with find_era and
 * `compose` as opposite directions.
 */
#include "core/calendar/custom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/calendar/int_math.hpp"
#include "core/calendar/stored_date.hpp"

namespace zazuv::custom {
namespace {

constexpr std::string_view kTooFar = "that date is too far away";
constexpr std::string_view kNotInCalendar = "that day is not in the calendar";

// The limits lie just inside the 64-bit range of about 9.22e18, beyond which the cast would be
// undefined. Flooring matters before the epoch: -0.5 gives -1, where a plain cast would give 0.
std::int64_t saturating_floor(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::floor(value));
}

std::string year_text(const CompiledCustomCalendar& cal, std::int64_t year) {
  const auto found = find_era(cal, year);
  if (!found) return fmt::format("{}", year);
  // Trimmed here because `compile` cleans only the era's name. A blank abbreviation falls back to
  // the name.
  const std::string abbr = unicode::trim_white_space(found->era->abbr);
  const std::string& shown = abbr.empty() ? found->era->name : abbr;
  return fmt::format("{} {}", found->year, shown);
}

}  // namespace

// Returns the message of the first rule broken.
std::expected<CompiledCustomCalendar, std::string> compile(const CustomCalendar& def) {
  const auto refuse = [](std::string message) { return std::unexpected(std::move(message)); };
  if (def.months.empty() || def.months.size() > kMaxMonths) {
    return refuse(fmt::format("a custom calendar needs 1 to {} months", kMaxMonths));
  }
  CompiledCustomCalendar out;
  for (const CustomMonth& m : def.months) {
    std::string name = unicode::trim_white_space(m.name);
    if (name.empty()) return refuse("a month needs a name");
    // At least one day per month also keeps the year length above zero, which year_of_day divides
    // by.
    if (m.days < 1 || m.days > kMaxMonthDays) return refuse(fmt::format("a month has 1 to {} days", kMaxMonthDays));
    out.months.push_back({std::move(name), m.days});
  }
  if (def.leap) {
    if (def.leap->every_n_years < 1 || def.leap->every_n_years > kMaxLeapEvery) {
      return refuse("a leap rule repeats every 1 to 10,000 years");
    }
    // month_lengths uses this index unchecked.
    if (def.leap->month_index >= def.months.size()) return refuse("the leap month is not in the calendar");
    if (def.leap->extra_days < 1 || def.leap->extra_days > kMaxLeapDays) {
      return refuse(fmt::format("a leap adds 1 to {} days", kMaxLeapDays));
    }
    out.leap = def.leap;
  }
  if (def.hours_per_day < 1 || def.hours_per_day > kMaxHoursPerDay) {
    return refuse(fmt::format("a day has 1 to {} hours", kMaxHoursPerDay));
  }
  out.hours_per_day = def.hours_per_day;
  const auto epoch = calendar::parse_stored_date(def.epoch);
  if (!epoch) return refuse(epoch.error());
  // The epoch is the first day of year 1.
  out.epoch_day = epoch->day;
  for (const CustomEra& era : def.eras) {
    std::string name = unicode::trim_white_space(era.name);
    // A nameless era is dropped, while a nameless month is refused.
    if (name.empty()) continue;
    if (era.start_year < -kMaxStoryDay || era.start_year > kMaxStoryDay) return refuse("an era starts too far away");
    CustomEra kept = era;
    kept.name = std::move(name);
    out.eras.push_back(std::move(kept));
  }
  // `compose` relies on this order to find the latest forward era. The stable sort keeps eras with
  // equal starts in the order of the definition.
  std::stable_sort(out.eras.begin(), out.eras.end(),
                   [](const CustomEra& a, const CustomEra& b) { return a.start_year < b.start_year; });
  for (const std::string& w : def.weekdays) {
    std::string name = unicode::trim_white_space(w);
    if (!name.empty()) out.weekdays.push_back(std::move(name));
  }
  for (const CompiledMonth& m : out.months) out.common_year_days += m.days;
  return out;
}

// With 365 days and 1 extra day every 4 years this is 365.25.
double mean_year_days(const CompiledCustomCalendar& cal) {
  const double base = static_cast<double>(cal.common_year_days);
  if (!cal.leap) return base;
  return base + static_cast<double>(cal.leap->extra_days) / static_cast<double>(cal.leap->every_n_years);
}

// Adds whole common years and one leap addition for each leap year passed. With 365 days and 1
// extra every 4 years, year 5 starts 4 * 365 + 1 = 1461 days after the epoch. Floor division keeps
// this right before year 1: year 0 starts 366 days before the epoch, being a leap year itself.
std::int64_t year_start_day(const CompiledCustomCalendar& cal, std::int64_t year) {
  std::int64_t start = cal.epoch_day + (year - 1) * cal.common_year_days;
  if (cal.leap) start += static_cast<std::int64_t>(cal.leap->extra_days) * floor_div(year - 1, cal.leap->every_n_years);
  return start;
}

// Must agree with the count in year_start_day. Year 0 and negative multiples are leap years too.
bool is_leap_year(const CompiledCustomCalendar& cal, std::int64_t year) {
  return cal.leap && floor_mod(year, cal.leap->every_n_years) == 0;
}

std::vector<std::uint32_t> month_lengths(const CompiledCustomCalendar& cal, std::int64_t year) {
  std::vector<std::uint32_t> out;
  out.reserve(cal.months.size());
  for (const CompiledMonth& m : cal.months) out.push_back(m.days);
  if (is_leap_year(cal, year)) out[cal.leap->month_index] += cal.leap->extra_days;
  return out;
}

std::int64_t year_of_day(const CompiledCustomCalendar& cal, std::int64_t day) {
  // The mean year length gives only an estimate, which the loops below correct. With 365 days and
  // 1 extra every 4 years, day 365 after the epoch gives 365 / 365.25, floored to 0 and so year 1;
  // since year 2 starts on that very day, the second loop moves on to 2.
  std::int64_t y = saturating_floor(static_cast<double>(day - cal.epoch_day) / mean_year_days(cal));
  // Story days keep the estimate far from the 64-bit edges.
  y = std::clamp<std::int64_t>(y, -4 * kMaxStoryDay, 4 * kMaxStoryDay) + 1;
  while (day < year_start_day(cal, y)) --y;
  while (day >= year_start_day(cal, y + 1)) ++y;
  return y;
}

gregorian::Date date_of_day(const CompiledCustomCalendar& cal, std::int64_t day) {
  const std::int64_t y = year_of_day(cal, day);
  // Days since the start of the year, from 0. With months of 30 days, 35 leaves 5 after the first
  // month and gives month 2, day 6.
  std::int64_t r = day - year_start_day(cal, y);
  const auto lengths = month_lengths(cal, y);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (r < lengths[i]) return {y, static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(r + 1)};
    r -= lengths[i];
  }
  return {y, static_cast<std::uint32_t>(lengths.size()), static_cast<std::uint32_t>(r + 1)};
}

std::expected<std::int64_t, std::string> compose(const CompiledCustomCalendar& cal,
                                                 const std::optional<CalendarEra>& era, std::int64_t y,
                                                 std::uint32_t month, std::uint32_t day) {
  std::int64_t year = y;
  bool overflow = false;
  // Year 1 of an era is its start year, hence the correction by one. Forward from 100, year 5 is
  // 104; backwards from 0, year 3 is -2.
  if (era) {
    if (era->negative) {
      overflow = __builtin_sub_overflow(era->start_year, y, &year) || __builtin_add_overflow(year, 1, &year);
    } else {
      overflow = __builtin_add_overflow(era->start_year, y, &year) || __builtin_sub_overflow(year, 1, &year);
    }
  } else {
    // Without an era the year is read in the forward era that starts last, the final match in the
    // sorted list. With no forward era it is taken as the calendar's own count.
    const CustomEra* forward = nullptr;
    for (const CustomEra& e : cal.eras) {
      if (!e.negative) forward = &e;
    }
    if (forward) {
      overflow = __builtin_add_overflow(y, forward->start_year, &year) || __builtin_sub_overflow(year, 1, &year);
    }
  }
  // Has to come before year_start_day, which multiplies the year without an overflow check.
  if (overflow || year > kMaxStoryDay || year < -kMaxStoryDay) return std::unexpected(std::string(kTooFar));
  const auto lengths = month_lengths(cal, year);
  // Uses the lengths of this very year, so a leap day is accepted in leap years only. Testing
  // month 0 first keeps the index valid.
  if (month == 0 || month > lengths.size() || day == 0 || day > lengths[month - 1]) {
    return std::unexpected(std::string(kNotInCalendar));
  }
  std::int64_t out = year_start_day(cal, year);
  for (std::uint32_t i = 0; i + 1 < month; ++i) out += lengths[i];
  return out + day - 1;
}

// Forward eras come first: the latest one begun by that year wins, and the later listed of equal
// starts. Only if none has begun is the nearest backward era taken. With one backwards from 0 and
// one forward from 1, year -2 is year 3 of the first. The result points into `cal.eras`, so the
// calendar must outlive it.
std::optional<EraYear> find_era(const CompiledCustomCalendar& cal, std::int64_t year) {
  const CustomEra* best = nullptr;
  for (const CustomEra& e : cal.eras) {
    if (!e.negative && e.start_year <= year && (!best || e.start_year >= best->start_year)) best = &e;
  }
  if (best) return EraYear{best, year - best->start_year + 1};
  for (const CustomEra& e : cal.eras) {
    if (e.negative && e.start_year >= year && (!best || e.start_year < best->start_year)) best = &e;
  }
  if (best) return EraYear{best, best->start_year - year + 1};
  return std::nullopt;
}

std::string display(const CompiledCustomCalendar& cal, std::int64_t day, Precision precision) {
  const gregorian::Date d = date_of_day(cal, day);
  const std::string year = year_text(cal, d.year);
  // Relies on the precisions running from coarse to fine; an era precision also shows the year.
  if (precision <= Precision::Year) return year;
  const std::string& month = cal.months[d.month - 1].name;
  if (precision == Precision::Month) return fmt::format("{} {}", month, year);
  // Hour and minute precision end here too, so the time of day is not part of the text.
  return fmt::format("{} {} {}", d.day, month, year);
}

DateParts date_parts(const CompiledCustomCalendar& cal, std::int64_t day) {
  const gregorian::Date d = date_of_day(cal, day);
  DateParts parts{std::nullopt, d.year, d.month, d.day};
  // Only the year changes with an era; month and day stay as counted.
  if (const auto found = find_era(cal, d.year)) {
    parts.era = found->era->name;
    parts.year = found->year;
  }
  return parts;
}

std::string day_month_label(const CompiledCustomCalendar& cal, std::int64_t day) {
  const gregorian::Date d = date_of_day(cal, day);
  return fmt::format("{} {}", d.day, cal.months[d.month - 1].name);
}

std::optional<std::string> weekday(const CompiledCustomCalendar& cal, std::int64_t day) {
  if (cal.weekdays.empty()) return std::nullopt;
  const auto n = static_cast<std::int64_t>(cal.weekdays.size());
  // The epoch day has the first name, and weeks run on across years without a restart. The floored
  // remainder covers earlier days: with 7 names, the day before the epoch gives 6, the last name.
  return cal.weekdays[static_cast<std::size_t>(floor_mod(day - cal.epoch_day, n))];
}

std::vector<MonthStart> months_of_year(const CompiledCustomCalendar& cal, std::int64_t day) {
  const std::int64_t y = year_of_day(cal, day);
  std::int64_t start = year_start_day(cal, y);
  const auto lengths = month_lengths(cal, y);
  std::vector<MonthStart> out;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    out.push_back({cal.months[i].name, start});
    // Uses this year's lengths, so months after the leap month start later in a leap year.
    start += lengths[i];
  }
  return out;
}

std::vector<std::string> month_names(const CompiledCustomCalendar& cal) {
  std::vector<std::string> out;
  for (const CompiledMonth& m : cal.months) out.push_back(m.name);
  return out;
}

// One list per month, in the same order as month_names.
std::vector<std::vector<std::string>> month_aliases(const CompiledCustomCalendar& cal) {
  std::vector<std::vector<std::string>> out;
  for (const CompiledMonth& m : cal.months) out.push_back({m.name});
  return out;
}

std::vector<CalendarEra> eras(const CompiledCustomCalendar& cal) {
  std::vector<CalendarEra> out;
  for (const CustomEra& e : cal.eras) {
    out.push_back({e.name, e.start_year, e.negative});
    std::string abbr = unicode::trim_white_space(e.abbr);
    // The abbreviation becomes an entry of its own with the same numbers, so a writer may type
    // either form. The result can therefore be longer than era_names and does not match it by
    // position.
    if (!abbr.empty()) out.push_back({std::move(abbr), e.start_year, e.negative});
  }
  return out;
}

std::vector<std::string> era_names(const CompiledCustomCalendar& cal) {
  std::vector<std::string> out;
  for (const CustomEra& e : cal.eras) out.push_back(e.name);
  return out;
}

}  // namespace zazuv::custom
