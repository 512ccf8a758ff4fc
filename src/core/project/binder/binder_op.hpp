#pragma once
// The frame every binder operation runs in: the store and the write lock
// held for the whole work, the index caught up with other programs first,
// the codex mentions refreshed and the pending events taken whatever the
// outcome, the tree built on success, and the events handed to the sink
// only once the lock is released.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/project/watch/catch_up.hpp"

namespace zazuv::binder {

// Runs `work` (ProjectStore& -> Result<T>) under the lock; `reply` (the
// store and the work's value) builds the answer while the lock is still
// held.
template <typename Work, typename Reply>
auto run_locked_op(ProjectHandle& handle, Work&& work, Reply&& reply) {
  using Done = std::remove_cvref_t<decltype(work(std::declval<ProjectStore&>()))>;
  using Answer = std::invoke_result_t<Reply, ProjectStore&, typename Done::value_type>;
  std::optional<Answer> answer;
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_store(handle);
    {
      // The whole plan is made and carried out under the write lock, from
      // an index that has caught up with what other programs moved.
      auto lock = project::lock_binder(*store, "");
      Done done = lock ? work(*store) : Done(std::unexpected(std::move(lock).error()));
      if (done) {
        answer.emplace(reply(*store, std::move(*done)));
      } else {
        answer.emplace(std::unexpected(std::move(done).error()));
      }
    }
    codex::rebuild_mention_index(*store, true);
    events = project::take_pending_events(*store);
  }
  project::emit_events(handle, events);
  return std::move(*answer);
}

// The common case: work that gives nothing and a reply of the tree.
template <typename Work>
Result<BinderTree> run_tree_op(ProjectHandle& handle, Work&& work) {
  return run_locked_op(
      handle, [&](ProjectStore& s) -> Result<bool> {
        TRY(work(s));
        return true;
      },
      [](ProjectStore& s, bool) -> Result<BinderTree> { return store::binder_tree(s.index); });
}

}  // namespace zazuv::binder
