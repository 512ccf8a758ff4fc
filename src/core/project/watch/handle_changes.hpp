#pragma once
// What the open project does with a batch of changed paths from its folder
// watcher, and the document changes between two binder indexes.

#include <atomic>
#include <vector>

#include "base/fs/watch_event.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::watch {

// The documents whose content hash or path changed, or that went, in id
// order; then one tree change when the binder looks different.
std::vector<DocChangeRow> changed_docs(const BinderIndex& before, const BinderIndex& after);
// A rescan, and its changes as events (none when it failed).
std::vector<ProjectEvent> rescan_changes(ProjectStore& store);
// The watcher's callback: drops the program's own changes and ignored paths,
// reloads zazuv.yaml or rescans the binder, and hands the events to the
// sink once the store lock is released, while the project still runs.
void handle_changes(const WatchBatch& batch, StoreCell& cell, const std::atomic<bool>& running,
                    const EventSink& sink);

}  // namespace zazuv::watch
