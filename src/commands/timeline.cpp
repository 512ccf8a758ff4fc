// The timeline commands: the snapshot of story time, the calendar presets
// and the date commands (parse, compose, format), the project's calendars,
// the events of timeline.yaml, and the story-time fields of scenes and
// codex entries.
#include "commands/areas.hpp"
#include "core/calendar/presets.hpp"
#include "core/timeline/calendar_settings.hpp"
#include "core/timeline/date_commands.hpp"
#include "core/timeline/event_ops.hpp"
#include "core/timeline/event_records.hpp"
#include "core/timeline/snapshot.hpp"
#include "core/timeline/snapshot_records.hpp"
#include "core/timeline/story_fields.hpp"

namespace zazuv::commands::timeline_area {

// The language is stored first and the snapshot taken second, inside one state_locked call, so the
// snapshot is built after this call's language has been noted and no second locked step lies
// between the two. A call without a language still goes through remember_lang, with nullopt.
Reply snapshot(Call& call) {
  Args args(call);
  auto lang = args.get<std::optional<std::string>>("lang");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) {
    timeline::remember_lang(p, lang);
    return timeline::snapshot(p);
  });
}

// The presets don't depend on a project, so this answers without a handle and with none open; the
// call itself is unused.
Reply presets(Call&) { return reply_value(calendar::presets()); }

// Needs the open project although it only reads a text: parse_when_text gets the project handle
// along with it.
Reply parse(Call& call) {
  Args args(call);
  auto text = args.get<std::string>("text");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::parse_when_text(p, text); });
}

Reply compose(Call& call) {
  Args args(call);
  auto input = args.get<DateInput>("input");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::compose_when(p, input); });
}

// The calendar comes with the call, separate from the project's own, so dates can be shown in a
// calendar that has not been set with calendar_set. The texts go over as one list, one call for
// the whole batch.
Reply format(Call& call) {
  Args args(call);
  auto calendar = args.get<CalendarConfig>("calendar");
  auto whens = args.get<std::vector<std::string>>("whens");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::format_whens(p, calendar, whens); });
}

// Both calendars travel in one call and are handed to set_calendars together. A call that leaves
// out the secondary one passes nullopt, so a caller that changes only the first must decide what
// to send for the second.
Reply calendar_set(Call& call) {
  Args args(call);
  auto calendar = args.get<CalendarConfig>("calendar");
  auto secondary = args.get<std::optional<CalendarConfig>>("secondary");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::set_calendars(p, calendar, secondary); });
}

Reply event_create(Call& call) {
  Args args(call);
  auto event = args.get<TimelineEvent>("event");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::create_event(p, event); });
}

// The id names the event and stands apart from the patch, which carries the changes.
Reply event_update(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto patch = args.get<TimelineEventPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::update_event(p, id, patch); });
}

Reply event_delete(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::delete_event(p, id); });
}

// Only the id is sent, as for event_delete: the caller doesn't hand the event's content back, so
// restore_event has to find it from the project by that id.
Reply event_restore(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::restore_event(p, id); });
}

Reply scene_set(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto patch = args.get<TimelineScenePatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::set_scene_fields(p, id, patch); });
}

// The counterpart of scene_set for codex entries, with a patch type of its own, so a field added
// to one patch does not appear in the other.
Reply codex_set(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto patch = args.get<TimelineCodexPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::set_codex_dates(p, id, patch); });
}

}  // namespace zazuv::commands::timeline_area

namespace zazuv::commands {

// The interface calls the commands by these strings, so a handler can be renamed freely but a
// string can't without changing its callers.
void register_timeline(CommandRegistry& r) {
  using namespace timeline_area;
  r.add("timeline_snapshot", snapshot);
  r.add("timeline_presets", presets);
  r.add("timeline_parse", parse);
  r.add("timeline_compose", compose);
  r.add("timeline_format", format);
  r.add("timeline_calendar_set", calendar_set);
  r.add("timeline_event_create", event_create);
  r.add("timeline_event_update", event_update);
  r.add("timeline_event_delete", event_delete);
  r.add("timeline_event_restore", event_restore);
  r.add("timeline_scene_set", scene_set);
  r.add("timeline_codex_set", codex_set);
}

}  // namespace zazuv::commands
