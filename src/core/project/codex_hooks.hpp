#pragma once
// What the project store asks of the codex mention index. Until the index is
// built, the rebuild does nothing and nothing is ever pending.

#include <cstdint>
#include <vector>

namespace zazuv {
struct ProjectStore;
struct ProjectEvent;
}  // namespace zazuv

namespace zazuv::codex {

struct CodexState {
  std::uint64_t generation = 0;
};

// Rebuilds the matcher and the mention index from the codex entries.
void rebuild_mention_index(ProjectStore& store, bool emit_changes);

}  // namespace zazuv::codex

namespace zazuv::project {
// The pending codex events, taken out of the store.
std::vector<ProjectEvent> take_pending_events(ProjectStore& store);
}  // namespace zazuv::project
