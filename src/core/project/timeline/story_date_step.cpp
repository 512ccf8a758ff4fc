/*
 * Fills in the date keys that a metadata patch leaves out when it changes `story_date` or
 * `story_sort`. One new start date is read, from the sort key if the patch has it and from the
 * display date otherwise, and the missing keys are derived from it and written into the same
 * patch. The old start in `current` serves twice: to tell a derived display date from one the
 * writer typed, and to measure how far `when_end` has to move. A date that can't be read clears
 * the stored range instead.
 */
#include "core/project/timeline/story_date_step.hpp"

#include "base/unicode.hpp"
#include "core/calendar/display.hpp"
#include "core/calendar/shift_instant.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/stored_instant.hpp"
#include "core/project/project_store.hpp"
#include "core/project/timeline/project_calendars.hpp"

namespace zazuv::timeline {
namespace {

std::optional<std::string> non_empty_text(const yaml::Generic* value) {
  if (!value || !value->as_text()) return std::nullopt;
  std::string text = unicode::trim_white_space(*value->as_text());
  if (text.empty()) return std::nullopt;
  return text;
}

const yaml::Generic* find_key(const yaml::Generic::Map& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

bool lies_before(const DayInstant& a, const DayInstant& b) {
  if (a.day != b.day) return a.day < b.day;
  return b.minutes && a.minutes.value_or(0) < *b.minutes;
}

}  // namespace

std::optional<std::string> story_time_text(const yaml::Generic::Map* patch_meta, const yaml::Generic::Map& current,
                                           std::string_view key) {
  if (patch_meta) {
    if (const yaml::Generic* given = find_key(*patch_meta, key)) return non_empty_text(given);
  }
  return non_empty_text(find_key(current, key));
}

void keep_story_date_in_step(const ProjectStore& store, const yaml::Generic::Map& current, MetaPatch& patch) {
  if (!patch.meta) return;
  yaml::Generic::Map& meta = *patch.meta;
  // Tests for the key, not its value, so a patch that sets `when` to null is left alone too.
  if (meta.contains("when")) return;
  const bool has_sort = meta.contains("story_sort");
  const bool has_date = meta.contains("story_date");
  if (!has_sort && !has_date) return;
  const auto current_when_text = non_empty_text(find_key(current, "when"));
  if (!current_when_text) return;

  const ProjectCalendars cals = project_calendars(store);
  const auto current_when = parse_stored_when(cals, *current_when_text);
  const yaml::Generic* current_story_date = find_key(current, "story_date");
  // A display date that differs from the text `current_when` would give was typed by the writer,
  // and a change of sort key must not overwrite it.
  const bool writers_own = !current_when || !current_story_date || !current_story_date->as_text() ||
                           *current_story_date->as_text() != calendar::display_instant(cals.primary, *current_when);

  std::optional<DayInstant> date;
  if (!has_sort) {
    // The patch has `story_date` here, so the fallback to the current value never applies.
    if (auto text = story_time_text(&meta, current, "story_date")) {
      if (auto read = parse_user_date(cals, *text)) date = *read;
    }
  } else if (auto text = story_time_text(&meta, current, "story_sort")) {
    date = calendar::parse_stored_instant(*text);
  }

  if (!date) {
    meta["when"] = yaml::Generic();
    meta["when_end"] = yaml::Generic();
    // A derived text goes with the date it came from; the writer's own text stays.
    if (has_sort && !has_date && !writers_own) meta["story_date"] = yaml::Generic();
    return;
  }
  meta["when"] = yaml::Generic::of_text(calendar::format_date_text(*date));
  if (!has_sort) {
    meta["story_sort"] = yaml::Generic::of_text(calendar::format_stored_instant(*date));
  } else if (!has_date && !writers_own) {
    meta["story_date"] = yaml::Generic::of_text(calendar::display_instant(cals.primary, *date));
  }

  const auto end_text = non_empty_text(find_key(current, "when_end"));
  if (!end_text || !current_when) return;
  const auto end = parse_stored_when(cals, *end_text);
  if (!end) return;
  const auto moved = shift_instant(*end, *current_when, *date, calendar::hours_per_day(cals.primary));
  // An end without minutes counts as minute 0: on the same day as a start at minute 600 it lies
  // before it, and the end is cleared.
  if (!moved || lies_before(*moved, *date)) {
    meta["when_end"] = yaml::Generic();
  } else {
    meta["when_end"] = yaml::Generic::of_text(calendar::format_date_text(*moved));
  }
}

}  // namespace zazuv::timeline
