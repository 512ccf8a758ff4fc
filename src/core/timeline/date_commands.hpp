#pragma once
// The date commands of the timeline view: a typed date read, a date built
// from picker fields, stored dates shown in a given calendar, and the
// interface language remembered for calendar texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/project/project_store.hpp"
#include "core/project/timeline/project_calendars.hpp"
#include "core/timeline/parsed_when.hpp"

namespace zazuv::timeline {

// A blank or missing language changes nothing (the store is not locked).
void remember_lang(ProjectHandle& handle, const std::optional<std::string>& lang);
ParsedWhen describe_instant(const ProjectCalendars& cals, const DayInstant& instant);
// "date: {}" when the text reads neither as stored text nor in the main calendar.
Result<ParsedWhen> parse_when_text(ProjectHandle& handle, std::string_view text);
// "date: {}" with the calendar's reason.
Result<ParsedWhen> compose_when(ProjectHandle& handle, const DateInput& input);
// One display text per when, empty where a when is not stored date text;
// "calendar: {}" when the calendar cannot be built.
Result<std::vector<std::string>> format_whens(ProjectHandle& handle, const CalendarConfig& calendar,
                                              const std::vector<std::string>& whens);

}  // namespace zazuv::timeline
