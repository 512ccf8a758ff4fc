/*
 * Ends document commands by refreshing codex mentions and then sending out the events they left
 * pending. Both entry points finish in deliver_pending, which releases the store lock.
 */
#include "core/project/documents/doc_command.hpp"

#include <vector>

#include "core/project/hooks/codex_hooks.hpp"

namespace zazuv::project {

namespace {

// Takes the events before unlocking, as the store may not be touched afterwards; callers must not
// use the guard's store again.
void deliver_pending(StoreGuard& store, ProjectHandle& handle) {
  std::vector<ProjectEvent> events = take_pending_events(*store);
  store.unlock();
  emit_events(handle, events);
}

}  // namespace

void finish_doc_command(StoreGuard& store, ProjectHandle& handle, std::string_view id,
                        std::uint64_t codex_generation) {
  if (store->codex.generation == codex_generation) {
    codex::update_doc_mentions(*store, id);
  } else {
    codex::rebuild_mention_index(*store, true);
  }
  deliver_pending(store, handle);
}

}  // namespace zazuv::project

namespace zazuv::codex {

void refresh_mentions_and_emit(ProjectHandle& handle) {
  StoreGuard store = project::lock_store_via_handle(handle);
  rebuild_mention_index(*store, true);
  project::deliver_pending(store, handle);
}

}  // namespace zazuv::codex
