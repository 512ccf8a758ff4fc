/*
 * Reads, builds and displays story dates against the project's calendars. A typed text or a set of
 * picker fields becomes a DayInstant first, and both then go through the same description step, so
 * their replies have the same shape. For these two the calendars are made from the store and used
 * while its lock is held.
 */
#include "core/timeline/date_commands.hpp"

#include "base/unicode.hpp"
#include "core/calendar/display.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/stored_instant.hpp"

namespace zazuv::timeline {

void remember_lang(ProjectHandle& handle, const std::optional<std::string>& lang) {
  if (!lang) return;
  std::string trimmed = unicode::trim_white_space(*lang);
  if (trimmed.empty()) return;
  auto store = project::lock_store(handle);
  store->timeline_lang = std::move(trimmed);
}

ParsedWhen describe_instant(const ProjectCalendars& cals, const DayInstant& instant) {
  ParsedWhen out;
  out.when = calendar::format_date_text(instant);
  out.start = instant;
  out.display = calendar::display_instant(cals.primary, instant);
  out.display_long = calendar::display_long(cals.primary, instant);
  // Stays unset when the project has no second calendar.
  if (cals.secondary) out.secondary = calendar::display_instant(*cals.secondary, instant);
  out.sort_key = calendar::format_stored_instant(instant);
  return out;
}

Result<ParsedWhen> parse_when_text(ProjectHandle& handle, std::string_view text) {
  auto store = project::lock_store(handle);
  const ProjectCalendars cals = project_calendars(*store);
  const DayInstant instant = TRY(parse_user_date(cals, text));
  return describe_instant(cals, instant);
}

Result<ParsedWhen> compose_when(ProjectHandle& handle, const DateInput& input) {
  auto store = project::lock_store(handle);
  const ProjectCalendars cals = project_calendars(*store);
  const auto instant = calendar::compose_instant(cals.primary, input);
  if (!instant) return fail(CoreError::Invalid("date: " + instant.error()));
  return describe_instant(cals, *instant);
}

Result<std::vector<std::string>> format_whens(ProjectHandle& handle, const CalendarConfig& setting,
                                              const std::vector<std::string>& whens) {
  // Only the locale flag is taken from the store. The lock is let go before the texts are made,
  // because the calendar comes from the setting passed in and not from the project.
  bool indonesian = false;
  {
    auto store = project::lock_store(handle);
    indonesian = calendar_locale(*store);
  }
  const auto cal = calendar::from_config(setting, indonesian);
  if (!cal) return fail(CoreError::Invalid("calendar: " + cal.error()));
  std::vector<std::string> out;
  out.reserve(whens.size());
  for (const std::string& when : whens) {
    const auto instant = calendar::parse_stored_date(when);
    // An unreadable date still adds an entry, so the text at position k belongs to whens[k].
    out.push_back(instant ? calendar::display_instant(*cal, *instant) : std::string());
  }
  return out;
}

}  // namespace zazuv::timeline
