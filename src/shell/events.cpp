/*
 * Turns project events and progress reports into a name and a JSON text and passes them to the
 * broadcaster. A project event enters through the sink, gets its name from its kind and its
 * payload from the variant it carries, and goes out through send. There the name is checked
 * against the two tables, and a failure comes back as text, which the emit functions turn into a
 * warning. Nothing here keeps state between events.
 */
#include "shell/events.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "base/json/writer.hpp"
#include "core/assets/store/asset_records.hpp"
#include "core/codex/codex_json.hpp"
#include "core/collections/collection.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/project/records/project_info.hpp"
#include "core/research/research_records.hpp"
#include "core/revision/revision_records.hpp"

namespace zazuv::events {

namespace {

// project_event_name indexes this table by the numeric value of ProjectEvent::Kind, so the order
// must follow that enumeration. Two names swapped here would still compile and would send each
// event under the other's name.
constexpr std::array<std::string_view, 12> kProjectEventNames = {
    "zazuv://external-change", "zazuv://project-reloaded", "zazuv://collections-changed",
    "zazuv://committed",       "zazuv://sync-conflict",    "zazuv://conflict-arrival",
    "zazuv://codex-changed",   "zazuv://mentions-updated", "zazuv://assets-changed",
    "zazuv://revisions-changed", "zazuv://research-changed", "zazuv://timeline-changed",
};

// These names belong to no project event kind. A new one must be added here and counted in the
// array size, or send refuses it.
constexpr std::array<std::string_view, 7> kOtherEventNames = {
    kAiTaskProgress, kAiMemoryProgress, kImportProgress, kCompileProgress, kOpenProgress, kPacksChanged,
    kUpdateChanged,
};

ExternalChange external_change_of(const DocChangeRow& row) {
  switch (row.kind) {
    case DocChangeRow::Kind::removed: return ExternalChange{ExternalChange::DocRemoved{row.id}};
    case DocChangeRow::Kind::changed: return ExternalChange{ExternalChange::DocModified{row.id, row.hash}};
    case DocChangeRow::Kind::tree_changed: break;
  }
  // Reached by tree_changed, and by a value that matches no case, so a change of unknown kind is
  // told as a change of the whole tree.
  return ExternalChange{ExternalChange::TreeChanged{}};
}

// The codex entries as the codex list gives them.
std::string codex_entries_json(const CodexChangedPayload& p) {
  return p.entries ? json::to_json(*p.entries) : std::string("[]");
}

// A shared payload as JSON; a list left unset is an empty one.
template <typename T>
std::string shared_json(const std::shared_ptr<const T>& p, std::string_view absent) {
  return p ? json::to_json(*p) : std::string(absent);
}

// The visitor for the payload variant, chosen by type alone. An alternative that no overload
// accepts stops the build at std::visit, so a new payload type needs its text here.
struct PayloadText {
  std::string operator()(std::monostate) const { return "null"; }
  std::string operator()(const DocChangeRow& row) const { return json::to_json(external_change_of(row)); }
  std::string operator()(const CodexChangedPayload& p) const { return codex_entries_json(p); }
  std::string operator()(const MentionsUpdatedPayload& p) const {
    // The ids are wrapped in an object, not sent as a bare array: two ids a and b give
    // {"entries":["a","b"]}, and none gives {"entries":[]}.
    json::Writer w;
    w.begin_object();
    w.key("entries");
    w.begin_array();
    for (const auto& id : p.entries) w.string(id);
    w.end_array();
    w.end_object();
    return w.take();
  }
  std::string operator()(const SyncConflictPayload& p) const { return json::to_json(p.conflicts); }
  std::string operator()(const ConflictArrival& p) const { return json::to_json(p); }
  std::string operator()(const Committed& p) const { return json::to_json(p); }
  // Here and below, the second argument stands in for an unset pointer, so the listener still gets
  // valid JSON.
  std::string operator()(const ReloadedPayload& p) const { return shared_json(p, "null"); }
  std::string operator()(const CollectionsPayload& p) const { return shared_json(p, "[]"); }
  std::string operator()(const AssetsPayload& p) const { return shared_json(p, "[]"); }
  std::string operator()(const RevisionsPayload& p) const { return shared_json(p, "null"); }
  std::string operator()(const ResearchPayload& p) const { return shared_json(p, "null"); }
};

}  // namespace

std::string_view project_event_name(ProjectEvent::Kind kind) {
  return kProjectEventNames[static_cast<std::size_t>(kind)];
}

bool is_event_name(std::string_view name) {
  for (auto n : kProjectEventNames) {
    if (n == name) return true;
  }
  for (auto n : kOtherEventNames) {
    if (n == name) return true;
  }
  return false;
}

std::string project_event_payload(const ProjectEvent& event) { return std::visit(PayloadText{}, event.payload); }

std::optional<std::string> send(EventBroadcaster& to, std::string_view name, std::string_view payload) {
  // The check comes before the broadcast, so an unlisted name never reaches the broadcaster by
  // this way.
  if (!is_event_name(name)) return fmt::format("`{}` is not an event name", name);
  return to.broadcast(name, payload);
}

void emit_project_event(EventBroadcaster& to, const ProjectEvent& event) {
  if (auto failed = send(to, project_event_name(event.kind), project_event_payload(event))) {
    util::warn(fmt::format("event not emitted: {}", *failed));
  }
}

void emit_open_progress(EventBroadcaster& to, const OpenProgress& progress) {
  if (auto failed = send(to, kOpenProgress, json::to_json(progress))) {
    util::warn(fmt::format("open progress not emitted: {}", *failed));
  }
}

EventSink make_sink(BroadcasterPtr to) {
  // The sink holds its own share of the broadcaster, which therefore lives at least as long as the
  // sink. The failure stops in emit_project_event, so the project that raises the event does not
  // see it.
  return std::make_shared<const std::function<void(const ProjectEvent&)>>(
      [to = std::move(to)](const ProjectEvent& e) { emit_project_event(*to, e); });
}

}  // namespace zazuv::events
