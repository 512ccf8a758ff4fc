#pragma once
// The frame of the codex commands: the store locked for the whole work, the
// name matcher and mention index rebuilt and the pending events taken
// whatever the outcome, and the events handed to the sink only once the
// lock is released.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::codex {

// `work` (ProjectStore& -> Result<T>) runs under the lock; `emit_changes`
// is the flag of the rebuild that follows it. A work that ran that very
// rebuild as its last step on the store sets `*settled`, and the frame's
// own, which would find nothing new, is left out.
template <typename Work>
auto run_codex_op(ProjectHandle& handle, bool emit_changes, Work&& work, const bool* settled = nullptr) {
  using Done = std::remove_cvref_t<decltype(work(std::declval<ProjectStore&>()))>;
  std::optional<Done> done;
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_store(handle);
    done.emplace(work(*store));
    if (!settled || !*settled) rebuild_mention_index(*store, emit_changes);
    events = project::take_pending_events(*store);
  }
  project::emit_events(handle, events);
  return std::move(*done);
}

}  // namespace zazuv::codex
