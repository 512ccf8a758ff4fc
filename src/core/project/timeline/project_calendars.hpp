#pragma once
// The calendars of the open project: the main one, in which dates are typed
// and shown, and the optional second one, from the `calendar` and
// `secondary_calendar` keys of zazuv.yaml, with the language of their texts.
// Built anew for every operation; reading never fails, problems become
// warnings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/calendar/working_calendar.hpp"
#include "core/project/project_file/project_config.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::calendar {

// "id", or a text beginning "id-", ASCII letters in any case.
bool is_indonesian(std::string_view lang);
// The setting under one top-level key; none when absent, null or unreadable
// (with the warning "zazuv.yaml: `{key}` could not be read ({reason})").
std::optional<CalendarConfig> read_setting(const ProjectConfig& config, std::string_view key,
                                           std::vector<std::string>& warnings);

}  // namespace zazuv::calendar

namespace zazuv::timeline {

struct ProjectCalendars {
  calendar::WorkingCalendar primary;
  std::optional<calendar::WorkingCalendar> secondary;
  CalendarConfig setting;
  std::optional<CalendarConfig> secondary_setting;
  bool indonesian = false;  // the language of the calendars' texts
  std::vector<std::string> warnings;
};

// The remembered interface language, else the project's `lang`.
bool calendar_locale(const ProjectStore& store);
ProjectCalendars project_calendars(const ProjectStore& store);
// A date the writer typed: stored text first, then the main calendar's
// strict reading; CoreError::Invalid "date: {}" with the reader's reason.
Result<DayInstant> parse_user_date(const ProjectCalendars& cals, std::string_view text);
// A date read back from a file: stored text, else the lenient reading.
std::optional<DayInstant> parse_stored_when(const ProjectCalendars& cals, std::string_view text);

}  // namespace zazuv::timeline
