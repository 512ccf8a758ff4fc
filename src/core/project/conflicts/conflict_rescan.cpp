/*
 * Turns a fresh scan of the conflict folder into a stamped list, and that list into the events for
 * the window. The events are built under the store lock but sent after it is released.
 */
#include "core/project/conflicts/conflict_rescan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/project/conflicts/conflict_scan.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::conflicts {

Result<ConflictList> scan_list(const ProjectStore& store) {
  const auto entries = TRY(scan_conflict_folder(store.files, store.index, *store.clock));
  ConflictList list{store.open_context.instance, store.conflict_seq, {}, std::nullopt};
  list.conflicts.reserve(entries.size());
  for (const ConflictEntry& e : entries) list.conflicts.push_back(e.info);
  return list;
}

std::vector<ProjectEvent> rescan_if_enabled(ProjectStore& store, const std::vector<std::string>& copies) {
  if (copies.empty() || !store.conflict_tracking) return {};
  // Raised before the scan, because scan_list stamps the list with it. A listing that fails still
  // uses up its number.
  ++store.conflict_seq;
  auto list = scan_list(store);
  if (!list) {
    util::warn(fmt::format("conflicts not listed: {}", project::error_text(store.files, list.error())));
    return {};
  }
  // A copy, since the entries of `list` are moved into the first event below; `fresh` must be
  // filled before that move.
  ConflictArrival arrival{*list, {}};
  for (const ConflictInfo& info : list->conflicts)
    if (std::ranges::find(copies, info.id) != copies.end()) arrival.fresh.push_back(info);
  std::vector<ProjectEvent> events(2);
  events[0].kind = ProjectEvent::Kind::SyncConflict;
  events[0].payload = SyncConflictPayload{std::move(list->conflicts)};
  events[1].kind = ProjectEvent::Kind::ConflictArrival;
  events[1].payload = std::move(arrival);
  return events;
}

void rescan_after_write(ProjectHandle& handle, const std::vector<std::string>& copies) {
  // Tested here too, so that a write without clash copies does not wait for the lock.
  if (copies.empty()) return;
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    events = rescan_if_enabled(*store, copies);
  }
  // Delivered with the store lock released, as every sink expects.
  for (const ProjectEvent& e : events) project::emit_event(handle, e);
}

}  // namespace zazuv::conflicts
