/*
 * Answers date questions for one project calendar by switching on its kind and handing the work to
 * the gregorian, realcal or custom functions. Dates pass between these as one running day number,
 * so callers need not know which calendar is behind it. A typed date goes from compose_instant
 * through compose_with_era to day_of_date, and date_parts_of_day sends its own result back along
 * that path as a check. The Custom branches dereference cal.custom without a test, so a value of
 * that kind must come with its compiled calendar, as from_config provides.
 */
#include "core/calendar/working_calendar.hpp"

#include "core/calendar/gregorian_text.hpp"
#include "core/calendar/realcal.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/text_scan.hpp"

namespace zazuv::calendar {
namespace {

using Kind = WorkingCalendar::Kind;

// Folds only A to Z, so "AD" equals "ad", while bytes outside that range must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

WorkingCalendar gregorian_calendar(bool indonesian) {
  WorkingCalendar cal;
  cal.indonesian = indonesian;
  return cal;
}

// The error text is passed on from whichever step failed, either reading the anchor or compiling
// the custom calendar.
std::expected<WorkingCalendar, std::string> from_config(const CalendarConfig& config, bool indonesian) {
  WorkingCalendar cal;
  cal.indonesian = indonesian;
  cal.system = config.system;
  switch (config.system) {
    case CalendarSystem::Gregorian: cal.kind = Kind::Gregorian; break;
    case CalendarSystem::Relative: {
      cal.kind = Kind::Relative;
      // An absent or blank anchor leaves the default of 1 in place; only text that is there but
      // cannot be read is an error.
      const std::string_view anchor = config.anchor ? trim(*config.anchor) : std::string_view{};
      if (!anchor.empty()) {
        const auto read = parse_stored_date(anchor);
        if (!read) return std::unexpected(read.error());
        cal.anchor = read->day;
      }
      break;
    }
    case CalendarSystem::Custom: {
      cal.kind = Kind::Custom;
      // Stopping here keeps a Custom calendar with a null pointer from reaching the functions
      // below.
      if (!config.custom) return std::unexpected(std::string("a custom calendar needs its months"));
      auto compiled = custom::compile(*config.custom);
      if (!compiled) return std::unexpected(compiled.error());
      // Copies of the WorkingCalendar share this one compiled calendar, which is const so that no
      // holder can change it for the others.
      cal.custom = std::make_shared<const custom::CompiledCustomCalendar>(std::move(*compiled));
      break;
    }
    // Any other system goes to realcal, which tells them apart by cal.system.
    default: cal.kind = Kind::RealSystem; break;
  }
  return cal;
}

// Relative has no years of its own and falls to the default branch, so it is given Gregorian ones.
std::optional<std::int64_t> year_start_day(const WorkingCalendar& cal, std::int64_t year) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::year_start_day(cal.system, year);
    case Kind::Custom: return custom::year_start_day(*cal.custom, year);
    default: return gregorian::day_number(year, 1, 1);
  }
}

gregorian::Date date_of_day(const WorkingCalendar& cal, std::int64_t day) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::date_of_day(cal.system, day);
    case Kind::Custom: return custom::date_of_day(*cal.custom, day);
    default: return gregorian::date_of_day(day);
  }
}

// Gives nothing for a relative calendar, which has no year, month or day to show.
std::optional<DateParts> date_parts_of_day(const WorkingCalendar& cal, std::int64_t day) {
  std::optional<DateParts> parts;
  switch (cal.kind) {
    case Kind::Relative: return std::nullopt;
    case Kind::Gregorian: {
      const gregorian::Date d = gregorian::date_of_day(day);
      parts = DateParts{std::nullopt, d.year, d.month, d.day};
      break;
    }
    case Kind::RealSystem: parts = realcal::date_parts(cal.system, day); break;
    case Kind::Custom: parts = custom::date_parts(*cal.custom, day); break;
  }
  if (!parts) return std::nullopt;
  // Only parts that compose back to the same day are given.
  const auto back = compose_with_era(cal, parts->era, parts->year, parts->month, parts->day);
  // A failed compose counts as a mismatch too, for instance when the era in the parts is not among
  // the names eras() lists.
  if (!back || *back != day) return std::nullopt;
  return parts;
}

std::vector<CalendarEra> eras(const WorkingCalendar& cal) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::eras(cal.system);
    case Kind::Custom: return custom::eras(*cal.custom);
    default: return gregorian::eras();
  }
}

// A relative calendar is not refused here but read as Gregorian; the refusal is in
// compose_with_era.
std::expected<std::int64_t, std::string> day_of_date(const WorkingCalendar& cal, const std::optional<CalendarEra>& era,
                                                     std::int64_t year, std::uint32_t month, std::uint32_t day) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::compose(cal.system, era, year, month, day);
    case Kind::Custom: return custom::compose(*cal.custom, era, year, month, day);
    default: return gregorian::compose(era, year, month, day);
  }
}

// Turns the era text into one of the calendar's own eras before composing. A blank era counts as
// none given, while an unknown name is an error rather than being ignored.
std::expected<std::int64_t, std::string> compose_with_era(const WorkingCalendar& cal,
                                                          const std::optional<std::string>& era, std::int64_t year,
                                                          std::uint32_t month, std::uint32_t day) {
  if (cal.is_relative()) return std::unexpected(std::string("a relative calendar counts days only"));
  std::optional<CalendarEra> chosen;
  const std::string_view name = era ? trim(*era) : std::string_view{};
  if (!name.empty()) {
    for (const CalendarEra& e : eras(cal)) {
      if (equal_ignoring_ascii_case(e.name, name)) {
        chosen = e;
        break;
      }
    }
    if (!chosen) return std::unexpected("unknown era: " + std::string(name));
  }
  return day_of_date(cal, chosen, year, month, day);
}

// The precision records how much was given, and missing parts are filled with 1. Year 2020 with
// month 5 and no day becomes the first day of month 5 with precision Month.
std::expected<DayInstant, std::string> compose_instant(const WorkingCalendar& cal, const DateInput& input) {
  Precision precision = Precision::Year;
  if (input.month && input.day) {
    precision = Precision::Day;
    if (input.minute) {
      precision = Precision::Minute;
      // Minutes count from 0, so with 24 hours the last one accepted is 1439 and 1440 is refused.
      // A custom calendar moves this limit with its own hours.
      if (*input.minute >= minutes_per_day(cal)) {
        return std::unexpected(std::string("that time is past the end of the day"));
      }
    }
  } else {
    if (input.minute) return std::unexpected(std::string("a time needs a full date"));
    if (input.month) precision = Precision::Month;
  }
  const auto day = compose_with_era(cal, input.era, input.year, input.month.value_or(1), input.day.value_or(1));
  if (!day) return std::unexpected(day.error());
  // The range can only be tested on the composed day number, since the same year number falls on
  // different days in different calendars.
  if (!in_story_range(*day)) return std::unexpected(std::string("that date is too far away"));
  return DayInstant{*day, input.minute, input.circa, precision};
}

// Takes any day within the wanted year, not a year number; the Gregorian branch works out the year
// from it.
std::vector<MonthStart> months_of_year(const WorkingCalendar& cal, std::int64_t day) {
  switch (cal.kind) {
    case Kind::Gregorian: return gregorian::months_of_year(gregorian::date_of_day(day).year, cal.indonesian);
    case Kind::RealSystem: return realcal::months_of_year(cal.system, day, cal.indonesian);
    case Kind::Custom: return custom::months_of_year(*cal.custom, day);
    case Kind::Relative: return {};
  }
  return {};
}

std::vector<std::string> month_names(const WorkingCalendar& cal) {
  switch (cal.kind) {
    case Kind::Gregorian: return gregorian::month_names(cal.indonesian);
    case Kind::RealSystem: return realcal::month_names(cal.system, cal.indonesian);
    case Kind::Custom: return custom::month_names(*cal.custom);
    case Kind::Relative: return {};
  }
  return {};
}

std::vector<std::vector<std::string>> reading_month_names(const WorkingCalendar& cal) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::month_aliases(cal.system);
    case Kind::Custom: return custom::month_aliases(*cal.custom);
    default: return gregorian::month_aliases();
  }
}

// Gregorian and relative calendars give an empty list here, although eras() does return the
// Gregorian eras for both.
std::vector<std::string> era_names(const WorkingCalendar& cal) {
  switch (cal.kind) {
    case Kind::RealSystem: {
      std::vector<std::string> out;
      for (const std::string& code : realcal::era_codes(cal.system)) out.push_back(era_display_name(code));
      return out;
    }
    case Kind::Custom: return custom::era_names(*cal.custom);
    default: return {};
  }
}

// The Gregorian mean comes from 97 leap days in 400 years: 365 + 97 / 400 = 365.2425.
double avg_year_days(const WorkingCalendar& cal) {
  switch (cal.kind) {
    case Kind::RealSystem: return realcal::avg_year_days(cal.system);
    case Kind::Custom: return custom::mean_year_days(*cal.custom);
    default: return 365.2425;
  }
}

std::uint32_t hours_per_day(const WorkingCalendar& cal) {
  return cal.kind == Kind::Custom ? cal.custom->hours_per_day : 24;
}

// A custom day of 20 hours has 1200 minutes; an hour has 60 in every calendar.
std::uint32_t minutes_per_day(const WorkingCalendar& cal) { return hours_per_day(cal) * 60; }

}  // namespace zazuv::calendar
