/*
 * Edits the event list of timeline.yaml under a write lock and answers with a snapshot of the
 * result. Each public operation runs a locked helper through run_timeline_op; the helper makes the
 * edit in an inner function, whose write lock ends when it returns, and only then builds the
 * snapshot. The edit is described twice, as the whole new list and as one EventEdit, and the two
 * must agree. A delete leaves a record on the store, which a restore uses up.
 */
#include "core/timeline/event_ops.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/project/project_files.hpp"
#include "core/project/timeline/project_calendars.hpp"
#include "core/timeline/snapshot.hpp"
#include "core/timeline/timeline_file.hpp"
#include "core/timeline/timeline_op.hpp"

namespace zazuv::timeline {
namespace {

CoreError no_event(std::string_view id) { return CoreError::NotFound(fmt::format("timeline event {}", id)); }

Result<std::string> clean_title(const std::string& title) {
  auto cleaned = TRY(clean_text(title));
  // Cleaning can succeed and still leave no text, which is a failure of its own here: a title is
  // the one text that may not be cleared.
  if (!cleaned) return fail(CoreError::Invalid("an event needs a title"));
  return std::move(*cleaned);
}

// The stored text of a typed date, without its circa mark.
std::string stored_text(DayInstant instant) {
  // The mark is kept in the event's own circa field, so the date text must not carry it as well.
  instant.circa = false;
  return calendar::format_date_text(instant);
}

Result<void> check_order(const DayInstant& start, const DayInstant& end) {
  if (!end_not_before(start, end)) return fail(CoreError::Invalid("the end comes before the start"));
  return {};
}

// Answers the position of the first event with the id, or none. The position holds only until the
// list is changed.
std::optional<std::size_t> index_of(const TimelineFile& file, std::string_view id) {
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    if (file.events[i].id == id) return i;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> clean_clearable(const json::Tristate<std::string>& value,
                                                   const std::optional<std::string>& current) {
  // Absent keeps the current text, null clears it, and a given text is cleaned, which may also
  // leave none.
  if (value.is_absent()) return current;
  if (value.is_null()) return std::optional<std::string>();
  return clean_text(value.value());
}

// Taken before timeline.yaml is read for an edit and let go once the edit
// is written: an event another program saved meanwhile is in the list the
// edit is made on, and stays.
Result<project::WriteLock> lock_events(ProjectStore& store) { return project::lock_writes(store.files, kTimelineFile); }

// The events as written with the new one.
Result<TimelineFile> add_event(ProjectStore& store, const TimelineEvent& event) {
  const project::WriteLock lock = TRY(lock_events(store));
  TimelineFile file = TRY(load_events_for_edit(store));
  // Checked before the new event is added: with 4999 events one more is taken, with 5000 it is
  // refused.
  if (file.events.size() >= kMaxEvents) return fail(CoreError::Invalid("timeline.yaml is full"));
  const ProjectCalendars cals = project_calendars(store);
  StoredEvent stored;
  // The callback answers true for an id that is already taken in the list just read, so the check
  // has to come after the load.
  stored.id = ids::new_id_where([&](const std::string& id) { return index_of(file, id).has_value(); });
  stored.title = TRY(clean_title(event.title));
  const DayInstant start = TRY(parse_user_date(cals, event.when));
  // Either the flag or a mark typed in the start date makes the event circa.
  stored.circa = event.circa || start.circa;
  stored.when = stored_text(start);
  if (event.when_end) {
    const std::string end_text = unicode::trim_white_space(*event.when_end);
    // A blank end counts as no end, not as a date that cannot be read.
    if (!end_text.empty()) {
      const DayInstant end = TRY(parse_user_date(cals, end_text));
      TRY(check_order(start, end));
      stored.when_end = stored_text(end);
    }
  }
  stored.plotlines = clean_list(event.plotlines);
  stored.participants = clean_list(event.participants);
  stored.location = TRY(clean_text(event.location));
  stored.notes = TRY(clean_text(event.notes));
  stored.is_memory = event.is_memory;
  // The list gets a copy, because the same event is moved into the edit below.
  file.events.push_back(stored);
  EventEdit edit;
  edit.kind = EventEdit::Kind::Append;
  edit.event = std::move(stored);
  TRY(store_events(store, file, edit));
  return file;
}

Result<TimelineSnapshot> create_locked(ProjectStore& store, const TimelineEvent& event,
                                       std::vector<ProjectEvent>& extra) {
  const TimelineFile file = TRY(add_event(store, event));
  return snapshot_after_write(store, file, extra);
}

// Works on a copy and answers it whole, so a field that fails to parse leaves the event in the
// list untouched.
Result<StoredEvent> patched(const ProjectCalendars& cals, const StoredEvent& event, const TimelineEventPatch& patch) {
  StoredEvent out = event;
  if (patch.title) out.title = TRY(clean_title(*patch.title));
  bool typed_circa = false;
  if (patch.when) {
    const DayInstant start = TRY(parse_user_date(cals, *patch.when));
    typed_circa = start.circa;
    out.when = stored_text(start);
  }
  // A mark typed in the new date wins over the flag: circa false together with a marked date gives
  // false || true, so true. Without a flag in the patch the event keeps its old value, even when
  // the new date has no mark.
  out.circa = patch.circa.value_or(event.circa) || typed_circa;
  if (patch.when_end.is_null()) {
    out.when_end.reset();
  } else if (patch.when_end.has_value()) {
    const std::string end_text = unicode::trim_white_space(patch.when_end.value());
    if (end_text.empty()) {
      out.when_end.reset();
    } else {
      out.when_end = stored_text(TRY(parse_user_date(cals, end_text)));
    }
  }
  // The order is checked only when the patch touches a date, so a new title can still be saved on
  // an event whose stored dates are out of order. Both dates are read back from their stored
  // texts, since one of them may come from the file and not from the patch. If either cannot be
  // read there is nothing to compare, and the check is left out.
  if ((patch.when || !patch.when_end.is_absent()) && out.when_end) {
    const auto start = parse_stored_when(cals, out.when);
    const auto end = parse_stored_when(cals, *out.when_end);
    if (start && end) TRY(check_order(*start, *end));
  }
  if (patch.plotlines) out.plotlines = clean_list(*patch.plotlines);
  if (patch.participants) out.participants = clean_list(*patch.participants);
  out.location = TRY(clean_clearable(patch.location, event.location));
  out.notes = TRY(clean_clearable(patch.notes, event.notes));
  if (patch.is_memory) out.is_memory = *patch.is_memory;
  return out;
}

// The events as written with the patch applied; none when it changes
// nothing.
Result<std::optional<SharedEvents>> change_event(ProjectStore& store, std::string_view id,
                                                 const TimelineEventPatch& patch) {
  const project::WriteLock lock = TRY(lock_events(store));
  // The events as read are shared with the store's copy; the edited list is
  // the one copy made, and the store keeps it as written.
  const SharedEvents current = TRY(shared_events_for_edit(store));
  const TimelineFile& before = **current;
  const ProjectCalendars cals = project_calendars(store);
  const auto at = index_of(before, id);
  if (!at) return fail(no_event(id));
  StoredEvent changed = TRY(patched(cals, before.events[*at], patch));
  // Compared after cleaning, so a patch that differs only in what cleaning removes writes nothing.
  if (changed == before.events[*at]) return std::optional<SharedEvents>();
  auto file = std::make_shared<std::expected<TimelineFile, std::string>>(before);
  (*file)->events[*at] = changed;
  EventEdit edit;
  edit.kind = EventEdit::Kind::Replace;
  edit.event = std::move(changed);
  TRY(store_events(store, file, edit));
  return std::optional<SharedEvents>(std::move(file));
}

Result<TimelineSnapshot> update_locked(ProjectStore& store, std::string_view id, const TimelineEventPatch& patch,
                                       std::vector<ProjectEvent>& extra) {
  const std::optional<SharedEvents> written = TRY(change_event(store, id, patch));
  // Nothing was written, so a snapshot that cannot be built is a plain error here. After a write
  // it must not be one, which is why the line below goes through snapshot_after_write.
  if (!written) return build_snapshot(store);
  // The three stars go through the optional, the shared pointer and the expected to the event
  // list.
  return snapshot_after_write(store, ***written, extra);
}

// The events as written without the one of `id`, which the store keeps
// among the deleted.
Result<TimelineFile> remove_event(ProjectStore& store, std::string_view id) {
  const project::WriteLock lock = TRY(lock_events(store));
  TimelineFile file = TRY(load_events_for_edit(store));
  const auto at = index_of(file, id);
  if (!at) return fail(no_event(id));
  file.events.erase(file.events.begin() + static_cast<std::ptrdiff_t>(*at));
  EventEdit edit;
  edit.kind = EventEdit::Kind::Remove;
  edit.id = std::string(id);
  const auto removed = TRY(store_events(store, file, edit));
  if (removed) {
    // Keeps the text that store_events answered and the position from before the erase;
    // put_back_event needs both.
    store.deleted_events.push_back({std::string(id), *removed, *at});
    // The newest record is at the back, so the 31st pushes out the oldest at the front.
    if (store.deleted_events.size() > kMaxDeletedEvents) store.deleted_events.erase(store.deleted_events.begin());
  }
  return file;
}

Result<TimelineSnapshot> delete_locked(ProjectStore& store, std::string_view id, std::vector<ProjectEvent>& extra) {
  const TimelineFile file = TRY(remove_event(store, id));
  return snapshot_after_write(store, file, extra);
}

// The events as written with the deleted event of `id` back in its place.
Result<TimelineFile> put_back_event(ProjectStore& store, std::string_view id) {
  auto& deleted = store.deleted_events;
  // Searched from the back, so the latest deletion counts if an id was deleted more than once.
  const auto found = std::find_if(deleted.rbegin(), deleted.rend(), [&](const DeletedEvent& d) { return d.id == id; });
  if (found == deleted.rend()) return fail(CoreError::NotFound(fmt::format("deleted timeline event {}", id)));
  const project::WriteLock lock = TRY(lock_events(store));
  TimelineFile file = TRY(load_events_for_edit(store));
  if (index_of(file, id)) return fail(CoreError::Invalid(fmt::format("timeline event {} is already there", id)));
  const auto events = parse_event_list(found->text);
  if (!events) {
    return fail(CoreError::Invalid(fmt::format("timeline event {} could not be read ({})", id, events.error().text())));
  }
  // The kept text must hold exactly the one event asked for; otherwise the list and the text given
  // to the edit would not match.
  if (events->size() != 1 || events->front().id != id) {
    return fail(CoreError::Invalid(fmt::format("timeline event {} could not be read", id)));
  }
  // The list may have become shorter since the delete: an event taken from position 7 goes to
  // position 4, the end, when only 4 events are left.
  const std::size_t index = std::min(found->index, file.events.size());
  file.events.insert(file.events.begin() + static_cast<std::ptrdiff_t>(index), events->front());
  EventEdit edit;
  edit.kind = EventEdit::Kind::Insert;
  edit.index = index;
  // The edit gets the kept text itself, not one made again from the parsed event.
  edit.item_text = found->text;
  TRY(store_events(store, file, edit));
  // The base of a reverse iterator is one past its element, so stepping on by one first gives the
  // element itself. The record goes only after the write succeeded; a restore that failed earlier
  // can be tried again.
  deleted.erase(std::next(found).base());
  return file;
}

Result<TimelineSnapshot> restore_locked(ProjectStore& store, std::string_view id, std::vector<ProjectEvent>& extra) {
  const TimelineFile file = TRY(put_back_event(store, id));
  return snapshot_after_write(store, file, extra);
}

}  // namespace

TimelineSnapshot snapshot_after_write(const ProjectStore& store, const TimelineFile& written,
                                      std::vector<ProjectEvent>& extra) {
  auto built = build_snapshot(store);
  if (built) return std::move(*built);
  const std::string message =
      fmt::format("timeline.yaml was saved but could not be read again ({}); the timeline will refresh",
                  built.error().message());
  util::warn(message);
  // Uses the events in memory, so the file that just failed to read is not needed.
  TimelineSnapshot out = build_snapshot_from(store, written);
  out.warnings.push_back(message);
  ProjectEvent changed;
  changed.kind = ProjectEvent::Kind::TimelineChanged;
  extra.push_back(std::move(changed));
  return out;
}

Result<TimelineSnapshot> create_event(ProjectHandle& handle, const TimelineEvent& event) {
  return run_timeline_op(handle, [&](ProjectStore& s, auto& extra) { return create_locked(s, event, extra); });
}

Result<TimelineSnapshot> update_event(ProjectHandle& handle, std::string_view id, const TimelineEventPatch& patch) {
  return run_timeline_op(handle, [&](ProjectStore& s, auto& extra) { return update_locked(s, id, patch, extra); });
}

Result<TimelineSnapshot> delete_event(ProjectHandle& handle, std::string_view id) {
  return run_timeline_op(handle, [&](ProjectStore& s, auto& extra) { return delete_locked(s, id, extra); });
}

Result<TimelineSnapshot> restore_event(ProjectHandle& handle, std::string_view id) {
  return run_timeline_op(handle, [&](ProjectStore& s, auto& extra) { return restore_locked(s, id, extra); });
}

}  // namespace zazuv::timeline
