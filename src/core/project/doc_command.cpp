/*
 * Closes a document command by updating the codex mentions, then delivers the events. They are
 * taken under the store lock and emitted after it is released.
 */
#include "core/project/doc_command.hpp"

#include <vector>

#include "core/project/codex_hooks.hpp"

namespace zazuv::project {

void finish_doc_command(StoreGuard& store, ProjectHandle& handle, std::string_view id,
                        std::uint64_t codex_generation) {
  if (store->codex.generation == codex_generation) {
    codex::update_doc_mentions(*store, id);
  } else {
    codex::rebuild_mention_index(*store, true);
  }
  std::vector<ProjectEvent> events = take_pending_events(*store);
  store.unlock();
  EventSink sink;
  {
    // Copied under its mutex, so the sink runs with neither lock held.
    std::lock_guard lock(handle.sink_mutex);
    sink = handle.sink;
  }
  emit_all(sink, events);
}

}  // namespace zazuv::project
