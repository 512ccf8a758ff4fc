#pragma once
// The frame of every timeline change: the store locked for the whole work,
// the codex matcher and mention index rebuilt and the pending events taken
// whatever the outcome, and the events handed to the sink only once the
// lock is released. The work may add events of its own, sent after the
// codex ones.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::timeline {

// `work` (ProjectStore&, std::vector<ProjectEvent>& extra) -> Result<T>.
template <typename Work>
auto run_timeline_op(ProjectHandle& handle, Work&& work) {
  using Done = std::remove_cvref_t<decltype(work(std::declval<ProjectStore&>(),
                                                 std::declval<std::vector<ProjectEvent>&>()))>;
  std::optional<Done> done;
  std::vector<ProjectEvent> events;
  std::vector<ProjectEvent> extra;
  {
    StoreGuard store = project::lock_store(handle);
    done.emplace(work(*store, extra));
    codex::rebuild_mention_index(*store, true);
    events = project::take_pending_events(*store);
  }
  events.insert(events.end(), extra.begin(), extra.end());
  project::emit_events(handle, events);
  return std::move(*done);
}

}  // namespace zazuv::timeline
