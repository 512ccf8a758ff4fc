#pragma once
// A calendar setting as it stands in zazuv.yaml under `calendar` or
// `secondary_calendar`: one entry per line, months and eras as one-line
// flow mappings. Names inside flow mappings and lists are quoted by the
// flow rules, so "Frost, Early" or "Moon]" read back as written.

#include <expected>
#include <string>

#include "base/yaml/generic.hpp"
#include "core/calendar/calendar_records.hpp"

namespace zazuv::calendar {

// The block text, lines ended by LF, not indented.
std::string write_block(const CalendarConfig& config);
// The setting as the block keeps it: the anchor only for the relative
// system, the custom definition only for the custom one, texts trimmed,
// blank weekday names dropped.
CalendarConfig stored_form(const CalendarConfig& config);
// Equal settings: the same stored form.
bool config_equal(const CalendarConfig& a, const CalendarConfig& b);
// A loose YAML value read as a setting; the reader's message on failure.
std::expected<CalendarConfig, std::string> setting_from_yaml(const yaml::Generic& value);

}  // namespace zazuv::calendar
