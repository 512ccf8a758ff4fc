#pragma once
// What the open project does with a batch from its folder watcher: the
// program's own changes and ignored paths are dropped, conflict copies are
// taken in, and what the other paths touch is read again (the project
// file, the binder, the assets, the research folder, the timeline, the
// collections, the revision rounds), each with its event.

#include <atomic>
#include <vector>

#include "base/fs/watch_event.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::watch {

// The events of one batch, in the order the window receives them, with the
// store locked by the caller. A batch of errors means the watcher lost
// changes: the whole project is read again.
std::vector<ProjectEvent> changes_of(ProjectStore& store, const WatchBatch& batch);
// The watcher's callback: changes_of under the store lock, the events
// handed to the sink once the lock is released, while the project runs.
void handle_changes(const WatchBatch& batch, StoreCell& cell, const std::atomic<bool>& running,
                    const EventSink& sink);

}  // namespace zazuv::watch
