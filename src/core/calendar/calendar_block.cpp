/*
 * Converts calendar settings to YAML text and back. Writing and comparing both go through the
 * normalised form, so settings that would be written alike also compare equal. Reading takes a
 * loose YAML value through JSON into the record, which puts the JSON field tables in charge of
 * keys, defaults and spellings.
 */
#include "core/calendar/calendar_block.hpp"

#include <fmt/format.h>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"

namespace zazuv::calendar {
namespace {

// Takes the spelling from the JSON enum table by cutting the quotes off: `"hebrew"` becomes
// `hebrew`. This works because the spellings hold nothing that JSON escapes.
std::string system_name(CalendarSystem system) {
  std::string quoted = json::to_json(system);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

std::string block_scalar(std::string_view text) { return yaml::write_text(text, yaml::Context::Block); }
std::string flow_scalar(std::string_view text) { return yaml::write_text(text, yaml::Context::Flow); }
std::string trimmed(std::string_view text) { return unicode::trim_white_space(text); }

// Months with blank names are kept, since dropping one would shift the positions that the leap
// rule's `month_index` refers to. Weekdays have no such references, so blank ones go.
CustomCalendar stored_custom(const CustomCalendar& c) {
  CustomCalendar out = c;
  out.name = trimmed(c.name);
  out.epoch = trimmed(c.epoch);
  for (CustomMonth& m : out.months) m.name = trimmed(m.name);
  for (CustomEra& e : out.eras) {
    e.name = trimmed(e.name);
    e.abbr = trimmed(e.abbr);
  }
  out.weekdays.clear();
  for (const std::string& w : c.weekdays) {
    if (std::string t = trimmed(w); !t.empty()) out.weekdays.push_back(std::move(t));
  }
  return out;
}

}  // namespace

CalendarConfig stored_form(const CalendarConfig& config) {
  // Starts from defaults and copies only what the system uses, so a Gregorian setting with a
  // leftover anchor equals one without.
  CalendarConfig out;
  out.system = config.system;
  if (config.system == CalendarSystem::Relative && config.anchor) {
    if (std::string a = trimmed(*config.anchor); !a.empty()) out.anchor = std::move(a);
  }
  if (config.system == CalendarSystem::Custom && config.custom) out.custom = stored_custom(*config.custom);
  return out;
}

bool config_equal(const CalendarConfig& a, const CalendarConfig& b) { return stored_form(a) == stored_form(b); }

std::string write_block(const CalendarConfig& config) {
  const CalendarConfig s = stored_form(config);
  std::string out = "system: " + system_name(s.system) + "\n";
  if (s.anchor) out += "anchor: " + block_scalar(*s.anchor) + "\n";
  if (!s.custom) return out;
  const CustomCalendar& c = *s.custom;
  out += "custom:\n";
  if (!c.name.empty()) out += "  name: " + block_scalar(c.name) + "\n";
  // Written even when empty: the record's default is "0001-01-01", so a missing line would read
  // back as that date.
  out += "  epoch: " + block_scalar(c.epoch) + "\n";
  out += fmt::format("  hours_per_day: {}\n", c.hours_per_day);
  out += "  months:\n";
  // Doubled braces are fmt's escape for single ones, giving `- { name: Frost, days: 30 }`.
  for (const CustomMonth& m : c.months) out += fmt::format("    - {{ name: {}, days: {} }}\n", flow_scalar(m.name), m.days);
  if (!c.eras.empty()) {
    out += "  eras:\n";
    for (const CustomEra& e : c.eras) {
      out += fmt::format("    - {{ name: {}, abbr: {}, start_year: {}, negative: {} }}\n", flow_scalar(e.name),
                         flow_scalar(e.abbr), e.start_year, e.negative ? "true" : "false");
    }
  }
  if (c.leap) {
    out += fmt::format("  leap: {{ every_n_years: {}, month_index: {}, extra_days: {} }}\n", c.leap->every_n_years,
                       c.leap->month_index, c.leap->extra_days);
  }
  if (!c.weekdays.empty()) {
    std::string names;
    for (const std::string& w : c.weekdays) {
      if (!names.empty()) names += ", ";
      names += flow_scalar(w);
    }
    out += "  weekdays: [" + names + "]\n";
  }
  return out;
}

std::expected<CalendarConfig, std::string> setting_from_yaml(const yaml::Generic& value) {
  // Fails either here or in the typed read below; number ranges are not checked until the calendar
  // is compiled.
  auto parsed = json::parse(json::to_json(value));
  if (!parsed) return std::unexpected(parsed.error().to_string());
  auto read = json::read<CalendarConfig>(*parsed);
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

}  // namespace zazuv::calendar
