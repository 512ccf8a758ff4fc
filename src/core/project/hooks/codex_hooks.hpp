#pragma once
// What the project store asks of the codex mention index. The index lives in
// the codex library, which builds on this one: it installs its operations on
// the store (codex::install_mention_index). Until then the calls below do
// nothing and nothing is ever pending.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/records/codex_entry.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
struct ProjectEvent;
}  // namespace zazuv

namespace zazuv::codex {

struct MentionState;  // defined by the codex library

// The operations the codex library installs.
struct CodexHooks {
  void (*rebuild_mention_index)(ProjectStore& store, bool emit_changes) = nullptr;
  void (*update_doc_mentions)(ProjectStore& store, std::string_view id) = nullptr;
  std::vector<ProjectEvent> (*take_pending_events)(ProjectStore& store) = nullptr;
  std::vector<CodexEntry> (*held_entries)(const ProjectStore& store) = nullptr;
  bool (*mention_index_has_any)(const ProjectStore& store, std::string_view doc_id,
                                const std::vector<std::string>& entry_ids) = nullptr;
  std::string (*build_front_matter)(const FrontMatter& front, CodexKind kind, std::string_view title) = nullptr;
};

struct CodexState {
  std::uint64_t generation = 0;
  const CodexHooks* hooks = nullptr;
  std::shared_ptr<MentionState> mentions;
};

// Rebuilds the matcher and the mention index from the codex entries.
void rebuild_mention_index(ProjectStore& store, bool emit_changes);
// After a change made outside a document command: the mentions refreshed,
// then, with the store lock released, the pending events delivered.
void refresh_mentions_and_emit(ProjectHandle& handle);
// Re-counts the mentions in one document after its text changed.
void update_doc_mentions(ProjectStore& store, std::string_view id);
// The front-matter block the codex entry writer gives a record of a kind
// (the plain document block while no codex library is installed).
std::string build_front_matter(const ProjectStore& store, const FrontMatter& front, CodexKind kind,
                               std::string_view title);
// The codex entries the store holds, in codex list order (none until the
// codex library is installed).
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
