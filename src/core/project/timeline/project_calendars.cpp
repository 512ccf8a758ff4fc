/*
 * Works out which calendars the project uses and reads dates with them. project_calendars picks
 * the language, reads both settings through read_setting and builds a working calendar from each;
 * what goes wrong on the way is added to one warnings list, so the caller gets a usable main
 * calendar in any case. The two date readers take that result and try the stored form before the
 * main calendar's own form.
 */
#include "core/project/timeline/project_calendars.hpp"

#include <fmt/format.h>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/typed_date.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::calendar {

bool is_indonesian(std::string_view lang) {
  std::string lower(lang);
  // Lowers ASCII letters by hand, so the result doesn't depend on the C locale. "ID-id" matches
  // through the prefix "id-"; "idn" does not.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "id" || lower.starts_with("id-");
}

std::optional<CalendarConfig> read_setting(const ProjectConfig& config, std::string_view key,
                                           std::vector<std::string>& warnings) {
  const auto found = config.extra.find(std::string(key));
  // A key set to null counts as absent and gives no warning.
  if (found == config.extra.end() || found->second.is_null()) return std::nullopt;
  // The value goes through JSON text because json::read works on a parsed JSON value, not on the
  // config's own type.
  auto value = json::parse(json::to_json(found->second));
  if (!value) {
    warnings.push_back(fmt::format("zazuv.yaml: `{}` could not be read ({})", key, value.error().to_string()));
    return std::nullopt;
  }
  auto read = json::read<CalendarConfig>(*value);
  if (!read) {
    warnings.push_back(fmt::format("zazuv.yaml: `{}` could not be read ({})", key, read.error().message));
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace zazuv::calendar

namespace zazuv::timeline {

bool calendar_locale(const ProjectStore& store) {
  // A remembered language decides even when it isn't Indonesian: with timeline_lang "en" and the
  // project's lang "id" the answer is false.
  if (store.timeline_lang) return calendar::is_indonesian(*store.timeline_lang);
  return calendar::is_indonesian(store.config.lang);
}

ProjectCalendars project_calendars(const ProjectStore& store) {
  ProjectCalendars out;
  const bool indonesian = calendar_locale(store);
  out.indonesian = indonesian;
  // An unreadable setting has already left its warning and becomes the default config here, just
  // like an absent one.
  out.setting = calendar::read_setting(store.config, "calendar", out.warnings).value_or(CalendarConfig{});
  out.secondary_setting = calendar::read_setting(store.config, "secondary_calendar", out.warnings);
  if (auto primary = calendar::from_config(out.setting, indonesian)) {
    out.primary = std::move(*primary);
  } else {
    // The setting could be read but describes no usable calendar. out.setting keeps what the file
    // says, so it can differ from the Gregorian calendar in out.primary.
    out.warnings.push_back(
        fmt::format("zazuv.yaml: `calendar` is not usable ({}); Gregorian is shown", primary.error()));
    out.primary = calendar::gregorian_calendar(indonesian);
  }
  if (out.secondary_setting) {
    if (auto secondary = calendar::from_config(*out.secondary_setting, indonesian)) {
      out.secondary = std::move(*secondary);
    } else {
      // The second calendar has no fallback: secondary stays empty while secondary_setting is set,
      // so test secondary itself before using it.
      out.warnings.push_back(fmt::format("zazuv.yaml: `secondary_calendar` is not usable ({})", secondary.error()));
    }
  }
  return out;
}

Result<DayInstant> parse_user_date(const ProjectCalendars& cals, std::string_view text) {
  // The stored form comes first, so such a text means the same day whatever the main calendar is.
  if (auto stored = calendar::parse_stored_date(text)) return *stored;
  auto typed = calendar::parse_typed_date_strict(cals.primary, text);
  if (!typed) return fail(CoreError::Invalid("date: " + typed.error()));
  return *typed;
}

std::optional<DayInstant> parse_stored_when(const ProjectCalendars& cals, std::string_view text) {
  if (auto stored = calendar::parse_stored_date(text)) return *stored;
  // Takes the lenient reader, where parse_user_date takes the strict one, and drops the reason on
  // failure: the caller learns just that there is no date.
  if (auto typed = calendar::parse_typed_date_lenient(cals.primary, text)) return *typed;
  return std::nullopt;
}

}  // namespace zazuv::timeline
