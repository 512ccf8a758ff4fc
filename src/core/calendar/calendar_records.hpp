#pragma once
// The records that carry story time and calendar settings between the
// backend, the interface and zazuv.yaml, with their field tables. A
// `DayInstant` is written as the interface record "StoryInstant".
// Ranges (month counts, leap rule limits, hours per day) are checked when a
// calendar is built from a setting, not when the record is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar/day_instant.hpp"

namespace zazuv {

// The date of an instant in one calendar.
struct DateParts {
  std::optional<std::string> era;  // none when the calendar has no era for the date
  std::int64_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  bool operator==(const DateParts&) const = default;
};

// A date the writer composes field by field.
struct DateInput {
  std::optional<std::string> era;
  std::int64_t year = 0;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> day;
  std::optional<std::uint32_t> minute;  // minutes after the start of the day
  bool circa = false;
  bool operator==(const DateInput&) const = default;
};

// The enumerators run in the order of the spellings.
enum class CalendarSystem : std::uint8_t {
  Gregorian,
  Japanese,
  HijriUmmAlQura,
  HijriTabular,
  Chinese,
  Dangi,
  Hebrew,
  Buddhist,
  Persian,
  Relative,
  Custom,
};

struct CustomMonth {
  std::string name;
  std::uint32_t days = 0;
  bool operator==(const CustomMonth&) const = default;
};

struct CustomEra {
  std::string name;
  std::string abbr;
  std::int64_t start_year = 0;
  bool negative = false;  // years count backwards from start_year
  bool operator==(const CustomEra&) const = default;
};

struct LeapRule {
  std::uint32_t every_n_years = 0;
  std::uint32_t month_index = 0;  // position in `months`, from 0
  std::uint32_t extra_days = 0;
  bool operator==(const LeapRule&) const = default;
};

struct CustomCalendar {
  std::string name;
  std::string epoch = "0001-01-01";  // stored date text of the day its count begins
  std::vector<CustomMonth> months;
  std::vector<CustomEra> eras;
  std::optional<LeapRule> leap;
  std::vector<std::string> weekdays;
  std::uint32_t hours_per_day = 24;
  bool operator==(const CustomCalendar&) const = default;
};

struct CalendarConfig {
  CalendarSystem system = CalendarSystem::Gregorian;
  std::optional<std::string> anchor;  // used by the relative system only
  std::optional<CustomCalendar> custom;
  bool operator==(const CalendarConfig&) const = default;
};

}  // namespace zazuv

#include "base/json/record.hpp"

namespace zazuv {

constexpr auto json_enum(std::type_identity<Precision>) {
  return json::enumeration<Precision>("StoryPrecision", "era", "year", "month", "day", "hour", "minute");
}

constexpr auto json_record(std::type_identity<DayInstant>) {
  return json::record<DayInstant>("StoryInstant", json::field("day", &DayInstant::day),
                                  json::field("minute", &DayInstant::minutes),
                                  json::field("precision", &DayInstant::precision),
                                  json::field("circa", &DayInstant::circa));
}

constexpr auto json_record(std::type_identity<DateParts>) {
  return json::record<DateParts>("DateParts", json::field("era", &DateParts::era),
                                 json::field("year", &DateParts::year), json::field("month", &DateParts::month),
                                 json::field("day", &DateParts::day));
}

constexpr auto json_record(std::type_identity<DateInput>) {
  return json::record<DateInput>(
      "DateInput", json::field("era", &DateInput::era).defaulted(), json::field("year", &DateInput::year),
      json::field("month", &DateInput::month).defaulted(), json::field("day", &DateInput::day).defaulted(),
      json::field("minute", &DateInput::minute).defaulted(), json::field("circa", &DateInput::circa).defaulted());
}

constexpr auto json_enum(std::type_identity<CalendarSystem>) {
  return json::enumeration<CalendarSystem>("CalendarSystem", "gregorian", "japanese", "hijri-umm-al-qura",
                                           "hijri-tabular", "chinese", "dangi", "hebrew", "buddhist", "persian",
                                           "relative", "custom");
}

constexpr auto json_record(std::type_identity<CustomMonth>) {
  return json::record<CustomMonth>("CustomMonth", json::field("name", &CustomMonth::name),
                                   json::field("days", &CustomMonth::days));
}

constexpr auto json_record(std::type_identity<CustomEra>) {
  return json::record<CustomEra>("CustomEra", json::field("name", &CustomEra::name),
                                 json::field("abbr", &CustomEra::abbr).defaulted(),
                                 json::field("start_year", &CustomEra::start_year),
                                 json::field("negative", &CustomEra::negative).defaulted());
}

constexpr auto json_record(std::type_identity<LeapRule>) {
  return json::record<LeapRule>("LeapRule", json::field("every_n_years", &LeapRule::every_n_years),
                                json::field("month_index", &LeapRule::month_index),
                                json::field("extra_days", &LeapRule::extra_days));
}

constexpr auto json_record(std::type_identity<CustomCalendar>) {
  return json::record<CustomCalendar>(
      "CustomCalendar", json::field("name", &CustomCalendar::name).defaulted(),
      json::field("epoch", &CustomCalendar::epoch).defaulted(), json::field("months", &CustomCalendar::months),
      json::field("eras", &CustomCalendar::eras).defaulted(), json::field("leap", &CustomCalendar::leap).defaulted(),
      json::field("weekdays", &CustomCalendar::weekdays).defaulted(),
      json::field("hours_per_day", &CustomCalendar::hours_per_day).defaulted());
}

constexpr auto json_record(std::type_identity<CalendarConfig>) {
  return json::record<CalendarConfig>("CalendarConfig",
                                      json::field("system", &CalendarConfig::system).defaulted(),
                                      json::field("anchor", &CalendarConfig::anchor).defaulted(),
                                      json::field("custom", &CalendarConfig::custom).defaulted());
}

}  // namespace zazuv
