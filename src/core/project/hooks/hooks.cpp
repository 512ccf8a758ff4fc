// The least working forms of what the project store asks of the codex and
// history subsystems (see their headers).

#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::codex {
void rebuild_mention_index(ProjectStore& store, bool emit_changes) {
  if (const CodexHooks* h = store.codex.hooks) h->rebuild_mention_index(store, emit_changes);
}
void update_doc_mentions(ProjectStore& store, std::string_view id) {
  if (const CodexHooks* h = store.codex.hooks) h->update_doc_mentions(store, id);
}
std::string build_front_matter(const ProjectStore& store, const FrontMatter& front, CodexKind kind,
                               std::string_view title) {
  if (const CodexHooks* h = store.codex.hooks) return h->build_front_matter(front, kind, title);
  return frontmatter::render_meta(front);
}
std::vector<CodexEntry> collect_entries(const ProjectStore& store) {
  if (const CodexHooks* h = store.codex.hooks) return h->held_entries(store);
  return {};
}
}  // namespace zazuv::codex

namespace zazuv::project {
std::vector<ProjectEvent> take_pending_events(ProjectStore& store) {
  if (const codex::CodexHooks* h = store.codex.hooks) return h->take_pending_events(store);
  return {};
}
bool mention_index_has_any(const ProjectStore& store, std::string_view doc_id,
                           const std::vector<std::string>& entry_ids) {
  if (const codex::CodexHooks* h = store.codex.hooks) return h->mention_index_has_any(store, doc_id, entry_ids);
  return false;
}
}  // namespace zazuv::project

namespace zazuv::history {

void set_device(ProjectHandle& handle, std::string device) {
  std::lock_guard lock(handle.history.mutex);
  handle.history.device = std::move(device);
}

void close_checkpoint(ProjectHandle&) {}

std::unique_lock<std::mutex> lock_history(ProjectHandle& handle) { return std::unique_lock(handle.history.mutex); }

Result<std::optional<Version>> checkpoint_if_open(ProjectHandle&, CheckpointReason) {
  return std::optional<Version>();
}

Result<std::unordered_set<std::string>> head_tree_paths(ProjectHandle&) {
  return fail(CoreError::NotImplemented("the history's file list"));
}

Result<std::optional<Version>> commit_after_success(ProjectHandle&, std::string_view, std::string_view) {
  return std::optional<Version>();
}

}  // namespace zazuv::history
