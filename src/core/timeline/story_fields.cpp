/*
 * Applies edits to a scene's story-time fields or a codex entry's dates and answers with a newly
 * built timeline snapshot. Both setters go through run_story_op, which holds the store lock while
 * a worker locks the node's file, reloads it, checks the typed values and gathers them in a
 * MetaEdits map. The map is written by one call at the very end, so a check that fails on the way
 * leaves the front matter as it was. Typed dates are parsed against the project calendars, and the
 * order checks weigh new dates against those still stored.
 */
#include "core/timeline/story_fields.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/calendar/display.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/stored_instant.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/project/records/meta_patch.hpp"
#include "core/project/timeline/project_calendars.hpp"
#include "core/timeline/snapshot.hpp"
#include "core/timeline/timeline_file.hpp"

namespace zazuv::timeline {
namespace {

// A default-built value serves as the null that marks a key for removal in MetaEdits.
const yaml::Generic kRemove;

// A typed text that is null or blank after trimming removes its key.
std::optional<std::string> given_text(const json::Tristate<std::string>& value) {
  // An absent value gives nullopt just as null does, so a caller that must tell "leave alone" from
  // "remove" tests is_absent first.
  if (!value.has_value()) return std::nullopt;
  std::string t = unicode::trim_white_space(value.value());
  return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}

std::optional<std::string> stored_text(const yaml::Generic::Map& meta, std::string_view key) {
  const auto found = meta.find(std::string(key));
  return found == meta.end() ? std::nullopt : yaml::nonempty_text(found->second);
}

yaml::Generic list_value(const std::vector<std::string>& items) {
  yaml::Generic::List list;
  for (const std::string& s : items) list.push_back(yaml::Generic::of_text(s));
  return yaml::Generic::of_list(std::move(list));
}

// The message comes from the caller, so one check serves both start and end and birth and death.
Result<void> check_end(const DayInstant& start, const DayInstant& end, std::string_view message) {
  if (!end_not_before(start, end)) return fail(CoreError::Invalid(std::string(message)));
  return {};
}

// Writes the edits as one metadata patch; nothing when there is nothing.
Result<void> write_edits(ProjectStore& store, std::string_view id, MetaEdits edits,
                         const json::Tristate<std::string>& synopsis) {
  if (edits.empty() && synopsis.is_absent()) return {};
  MetaPatch patch;
  // The meta part stays unset when only the synopsis changes.
  if (!edits.empty()) patch.meta = yaml::Generic::Map(edits.begin(), edits.end());
  patch.synopsis = synopsis;
  TRY(project::set_doc_meta(store, id, patch));
  return {};
}

// The node's file locked for the edit and read again: the checks and the
// dates worked out from the stored ones see what the disk holds now, not
// what the index held before another program's change.
Result<project::WriteLock> lock_and_reload(ProjectStore& store, std::string_view id) {
  // The lock is taken before the reload; the other way round, another writer could change the file
  // between the two. The lock is returned so that the caller holds it until its own write is done.
  const std::string path = TRY(store::node_by_id(store.index, id))->path;
  project::WriteLock lock = TRY(project::lock_writes(store.files, path));
  TRY(project::load_doc(store, id));
  return lock;
}

// Checks and collects a scene's edits in dependency order: the start first, because the end is
// checked against it, then the fields that stand alone. An early return writes nothing.
Result<void> scene_locked(ProjectStore& store, std::string_view id, const TimelineScenePatch& patch) {
  const auto scenes = binder::manuscript_doc_ids(store.index);
  if (std::find(scenes.begin(), scenes.end(), id) == scenes.end()) {
    return fail(CoreError::Invalid(fmt::format("{} is not a scene in the manuscript", id)));
  }
  const project::WriteLock lock = TRY(lock_and_reload(store, id));
  const ProjectCalendars cals = project_calendars(store);
  // Looked up after the reload, so meta is the mapping just read from disk.
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  const yaml::Generic::Map& meta = entry->front().meta;
  std::optional<DayInstant> start;
  // A stored start that does not parse leaves start empty, and a new end is then refused until a
  // start is set.
  if (const auto when = stored_text(meta, "when")) start = parse_stored_when(cals, *when);

  MetaEdits edits;
  // Absent leaves the start alone, null or blank text removes it, and other text sets it together
  // with the display and sort texts derived from it.
  if (!patch.when.is_absent()) {
    if (const auto text = given_text(patch.when)) {
      const DayInstant instant = TRY(parse_user_date(cals, *text));
      edits["when"] = yaml::Generic::of_text(calendar::format_date_text(instant));
      edits["story_date"] = yaml::Generic::of_text(calendar::display_instant(cals.primary, instant));
      edits["story_sort"] = yaml::Generic::of_text(calendar::format_stored_instant(instant));
      start = instant;
    } else {
      // The end goes with the start, since an end is accepted only beside a start. Resetting start
      // also makes a new end in the same patch fail.
      for (const char* key : {"when", "when_end", "story_date", "story_sort"}) edits[key] = kRemove;
      start.reset();
    }
  }
  if (!patch.when_end.is_absent()) {
    if (const auto text = given_text(patch.when_end)) {
      if (!start) return fail(CoreError::Invalid("set the start before the end"));
      DayInstant end = TRY(parse_user_date(cals, *text));
      // The end is stored without the circa mark, even when the typed text carried one.
      end.circa = false;
      TRY(check_end(*start, end, "the end comes before the start"));
      edits["when_end"] = yaml::Generic::of_text(calendar::format_date_text(end));
    } else {
      edits["when_end"] = kRemove;
    }
  } else if (given_text(patch.when) && start) {
    // Only the start was given, so the stored end must still fit it: with a stored end of 3 May, a
    // new start of 5 May is refused. A stored end that does not parse is passed over.
    if (const auto text = stored_text(meta, "when_end")) {
      if (const auto end = parse_stored_when(cals, *text)) TRY(check_end(*start, *end, "the end comes before the start"));
    }
  }
  // False removes the key instead of storing it; an unset flag leaves it alone.
  if (patch.is_memory) edits["is_memory"] = *patch.is_memory ? yaml::Generic::of_bool(true) : kRemove;
  const std::pair<const char*, const std::optional<std::vector<std::string>>*> lists[] = {
      {"participants", &patch.participants}, {"plotlines", &patch.plotlines}};
  for (const auto& [key, given] : lists) {
    // An unset list is left alone, while one that is empty after cleaning removes its key.
    if (!*given) continue;
    const std::vector<std::string> cleaned = clean_list(**given);
    edits[key] = cleaned.empty() ? kRemove : list_value(cleaned);
  }
  if (!patch.location.is_absent()) {
    // The absent case is ruled out above, so the outer optional holds a value; null arrives as an
    // inner nullopt and ends as a removal.
    const auto location = TRY(clean_text(patch.location.as_optional().value()));
    edits["location"] = location ? yaml::Generic::of_text(*location) : kRemove;
  }
  // Stays absent unless the patch names a synopsis, and travels beside the metadata edits, not
  // among them.
  json::Tristate<std::string> synopsis;
  if (!patch.synopsis.is_absent()) {
    const auto text = TRY(clean_text(patch.synopsis.as_optional().value()));
    synopsis = text ? json::Tristate<std::string>::of(*text) : json::Tristate<std::string>::null_value();
  }
  return write_edits(store, id, std::move(edits), synopsis);
}

Result<void> codex_locked(ProjectStore& store, std::string_view id, const TimelineCodexPatch& patch) {
  const std::vector<CodexEntry> entries = codex::collect_entries(store);
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const CodexEntry& e) { return e.id == id; });
  if (entry == entries.end()) return fail(CoreError::NotFound(fmt::format("codex entry {}", id)));
  const project::WriteLock lock = TRY(lock_and_reload(store, id));
  const ProjectCalendars cals = project_calendars(store);
  // The dates as the file holds them now; the codex list is the one built
  // before.
  const yaml::Generic::Map& meta = TRY(store::node_by_id(store.index, id))->front().meta;
  MetaEdits edits;
  const std::pair<const char*, const json::Tristate<std::string>*> keys[] = {
      {"born", &patch.born}, {"died", &patch.died}, {"date", &patch.date}, {"date_end", &patch.date_end}};
  for (const auto& [key, given] : keys) {
    if (given->is_absent()) continue;
    const std::string_view k = key;
    // The kind comes from the list collected before the reload. Even a removal of these two keys
    // is refused for other kinds.
    if ((k == "born" || k == "died") && entry->kind != CodexKind::character) {
      return fail(CoreError::Invalid("only characters are born and die"));
    }
    if (const auto text = given_text(*given)) {
      edits[key] = yaml::Generic::of_text(calendar::format_date_text(TRY(parse_user_date(cals, *text))));
    } else {
      edits[key] = kRemove;
    }
  }
  // Compares a pair as it will stand after the edits, and only when one of the two was edited, so
  // an old misordered pair does not block other changes. With died stored as 1880, setting born to
  // 1900 fails; a missing or unparsable side skips the check.
  const auto check_pair = [&](const char* first, const char* second, std::string_view message) -> Result<void> {
    if (!edits.contains(first) && !edits.contains(second)) return {};
    const auto a = effective_date_text(edits, meta, first);
    const auto b = effective_date_text(edits, meta, second);
    if (!a || !b) return {};
    const auto from = parse_stored_when(cals, *a);
    const auto to = parse_stored_when(cals, *b);
    if (from && to) TRY(check_end(*from, *to, message));
    return {};
  };
  TRY(check_pair("born", "died", "death comes before birth"));
  TRY(check_pair("date", "date_end", "the end comes before the start"));
  return write_edits(store, id, std::move(edits), {});
}

// The frame of both setters: the edits made under the lock, the mentions
// refreshed (a scene's own, or the whole index after a codex entry
// changed, so the snapshot sees the entry's new dates), the snapshot built,
// and the pending events sent once the lock is released.
template <typename Work>
Result<TimelineSnapshot> run_story_op(ProjectHandle& handle, std::string_view id, bool codex_entry, Work&& work) {
  std::optional<Result<TimelineSnapshot>> answer;
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_store(handle);
    Result<void> done = work(*store);
    // Runs after a refused edit too, since the document may have been reloaded before the refusal.
    if (codex_entry) {
      codex::rebuild_mention_index(*store, true);
    } else {
      codex::update_doc_mentions(*store, id);
    }
    if (done) {
      answer.emplace(build_snapshot(*store));
    } else {
      answer.emplace(std::unexpected(std::move(done).error()));
    }
    events = project::take_pending_events(*store);
  }
  project::emit_events(handle, events);
  return std::move(*answer);
}

}  // namespace

std::optional<std::string> effective_date_text(const MetaEdits& edits, const yaml::Generic::Map& stored,
                                               std::string_view key) {
  // An edit that removes the key is found here and gives none, without falling back to the stored
  // text: a stored "1880" does not count once its removal is among the edits.
  if (const auto found = edits.find(std::string(key)); found != edits.end()) {
    return yaml::nonempty_text(found->second);
  }
  return stored_text(stored, key);
}

Result<TimelineSnapshot> set_scene_fields(ProjectHandle& handle, std::string_view id,
                                          const TimelineScenePatch& patch) {
  return run_story_op(handle, id, false, [&](ProjectStore& s) { return scene_locked(s, id, patch); });
}

Result<TimelineSnapshot> set_codex_dates(ProjectHandle& handle, std::string_view id,
                                         const TimelineCodexPatch& patch) {
  return run_story_op(handle, id, true, [&](ProjectStore& s) { return codex_locked(s, id, patch); });
}

}  // namespace zazuv::timeline
