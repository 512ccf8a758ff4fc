#pragma once
// The frame every document command runs in: the store locked, the work
// done, the codex mentions brought up to date, the lock released, and then
// the pending project events delivered to the handle's sink.

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/project/project_store.hpp"

namespace zazuv::project {

// After a document command's work, still under the lock: the mentions of
// that document re-counted (the whole index rebuilt when the codex changed
// since `codex_generation`), then the lock released and the pending events
// delivered. Runs whatever the outcome.
void finish_doc_command(StoreGuard& store, ProjectHandle& handle, std::string_view id,
                        std::uint64_t codex_generation);

template <typename Work>
auto run_doc_command(ProjectHandle& handle, std::string_view id, Work&& work) {
  StoreGuard store = lock_store(handle);
  const std::uint64_t generation = store->codex.generation;
  auto result = std::forward<Work>(work)(*store);
  finish_doc_command(store, handle, id, generation);
  return result;
}

}  // namespace zazuv::project
