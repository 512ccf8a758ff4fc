#pragma once
// Dates as writers type them: "5 March 1850", "c. 1200 BC", "around March
// 1850", "Day 12", with the month and era names of a working calendar.
// Strict reading (what the user just typed) refuses unknown words; lenient
// reading (values read back from files) ignores them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar/day_instant.hpp"
#include "core/calendar/working_calendar.hpp"

namespace zazuv::calendar {

enum class ReadMode : std::uint8_t { Strict, Lenient };

std::expected<DayInstant, std::string> parse_typed_date(const WorkingCalendar& cal, std::string_view text,
                                                        ReadMode mode);
inline std::expected<DayInstant, std::string> parse_typed_date_strict(const WorkingCalendar& cal,
                                                                      std::string_view text) {
  return parse_typed_date(cal, text, ReadMode::Strict);
}
inline std::expected<DayInstant, std::string> parse_typed_date_lenient(const WorkingCalendar& cal,
                                                                       std::string_view text) {
  return parse_typed_date(cal, text, ReadMode::Lenient);
}

// "that date is too far away" beyond the story range.
std::expected<DayInstant, std::string> finish_instant(std::int64_t day, std::optional<std::uint32_t> minute,
                                                      Precision precision, bool circa);
// A scene's time from its `story_sort`, else its `story_date`, when its
// `when` gives none.
std::optional<DayInstant> instant_from_story_keys(const std::optional<std::string>& story_sort,
                                                  const std::optional<std::string>& story_date);
// Lower case, "ō" to "o", apostrophes dropped: how names are compared.
std::string normalize_name(std::string_view name);

}  // namespace zazuv::calendar
