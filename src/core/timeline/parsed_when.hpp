#pragma once
// The reply of parsing or composing one story date: its stored text, the
// instant, and how the project's calendars show it.

#include <optional>
#include <string>

#include "base/json/record.hpp"
#include "core/calendar/calendar_records.hpp"

namespace zazuv {

struct ParsedWhen {
  std::string when;
  DayInstant start;
  std::string display;
  std::string display_long;
  std::optional<std::string> secondary;
  std::string sort_key;
  bool operator==(const ParsedWhen&) const = default;
};

constexpr auto json_record(std::type_identity<ParsedWhen>) {
  return json::record<ParsedWhen>("ParsedWhen", json::field("when", &ParsedWhen::when),
                                  json::field("start", &ParsedWhen::start),
                                  json::field("display", &ParsedWhen::display),
                                  json::field("display_long", &ParsedWhen::display_long),
                                  json::field("secondary", &ParsedWhen::secondary),
                                  json::field("sort_key", &ParsedWhen::sort_key));
}

}  // namespace zazuv
