#pragma once
// The canonical stored text of a story instant: a calendar-free text in
// proleptic Gregorian dates, kept in front matter and timeline.yaml.
//   2024-03-05   ~1850   1851-07   1066-10-14T09:30   -0044-03-15T11
//   era:1868     1203-05-17/year

#include <expected>
#include <string>
#include <string_view>

#include "core/calendar/day_instant.hpp"

namespace zazuv::calendar {

std::string format_date_text(const DayInstant& instant);
// Every refusal is "not a canonical date: {}" with the text as given.
std::expected<DayInstant, std::string> parse_stored_date(std::string_view text);
// The anchor of a relative calendar whose setting names none.
std::string default_anchor();

}  // namespace zazuv::calendar
