#pragma once
// What the project store asks of the codex mention index. Until the index is
// built, the rebuild does nothing and nothing is ever pending.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/entry.hpp"
#include "core/project/codex_kind.hpp"
#include "core/project/front_matter.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
struct ProjectEvent;
}  // namespace zazuv

namespace zazuv::codex {

struct CodexState {
  std::uint64_t generation = 0;
};

// Rebuilds the matcher and the mention index from the codex entries.
void rebuild_mention_index(ProjectStore& store, bool emit_changes);
// After a change made outside a document command: the mentions refreshed,
// then, with the store lock released, the pending events delivered.
void refresh_mentions_and_emit(ProjectHandle& handle);
// Re-counts the mentions in one document after its text changed.
void update_doc_mentions(ProjectStore& store, std::string_view id);
// The front-matter block the codex entry writer gives a record of a kind.
// Until the entry writer is built, the plain document block.
std::string build_front_matter(const FrontMatter& front, const kinds::Kind& kind, std::string_view title);
// The codex entries of the open project. Until the codex is held in the
// store, there are none.
std::vector<CodexEntry> collect_entries(const ProjectStore& store);

}  // namespace zazuv::codex

namespace zazuv::project {
// The pending codex events, taken out of the store.
std::vector<ProjectEvent> take_pending_events(ProjectStore& store);
// True when the mention index records that the document mentions at least
// one of the entries; nothing is recorded until the index is built.
bool mention_index_has_any(const ProjectStore& store, std::string_view doc_id,
                           const std::vector<std::string>& entry_ids);
}  // namespace zazuv::project
