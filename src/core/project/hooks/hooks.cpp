// The least working forms of what the project store asks of the codex and
// history subsystems (see their headers).

#include <utility>

#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::codex {
// Only the table pointer is tested, not its entry. A table put on the store must therefore fill
// every operation called this way, since calling a null entry is undefined.
void rebuild_mention_index(ProjectStore& store, bool emit_changes) {
  if (const CodexHooks* h = store.codex.hooks) h->rebuild_mention_index(store, emit_changes);
}
void update_doc_mentions(ProjectStore& store, std::string_view id) {
  if (const CodexHooks* h = store.codex.hooks) h->update_doc_mentions(store, id);
}
std::string build_front_matter(const ProjectStore& store, const FrontMatter& front, CodexKind kind,
                               std::string_view title) {
  if (const CodexHooks* h = store.codex.hooks) return h->build_front_matter(front, kind, title);
  // The plain block is made from the front matter alone; kind and title count only once a table is
  // installed.
  return frontmatter::render_meta(front);
}
std::vector<CodexEntry> collect_entries(const ProjectStore& store) {
  if (const CodexHooks* h = store.codex.hooks) return h->held_entries(store);
  return {};
}
}  // namespace zazuv::codex

namespace zazuv::project {
// Peer events held by the store come first, then those of the codex table. Without a table the
// peer events are still handed over.
std::vector<ProjectEvent> take_pending_events(ProjectStore& store) {
  // The exchange leaves the store's list empty, so a second call doesn't deliver the same events
  // again.
  std::vector<ProjectEvent> events = std::exchange(store.peer_events, {});
  if (const codex::CodexHooks* h = store.codex.hooks) {
    for (ProjectEvent& e : h->take_pending_events(store)) events.push_back(std::move(e));
  }
  return events;
}
bool mention_index_has_any(const ProjectStore& store, std::string_view doc_id,
                           const std::vector<std::string>& entry_ids) {
  if (const codex::CodexHooks* h = store.codex.hooks) return h->mention_index_has_any(store, doc_id, entry_ids);
  return false;
}
}  // namespace zazuv::project

namespace zazuv::history {

// The device id has its own mutex, so setting or reading it doesn't wait for a change that holds
// the history lock.
void set_device(ProjectHandle& handle, std::string device) {
  std::lock_guard lock(handle.history.device_mutex);
  handle.history.device = std::move(device);
}

std::optional<std::string> device(ProjectHandle& handle) {
  // The returned copy is made before the guard lets go.
  std::lock_guard lock(handle.history.device_mutex);
  return handle.history.device;
}

// The table pointer is copied under the history lock, and the lock is released before the call.
// The installed operation takes that lock itself, and std::mutex is not recursive, so calling it
// inside the block would deadlock.
void close_checkpoint(ProjectHandle& handle) {
  const HistoryHooks* hooks = nullptr;
  {
    std::lock_guard lock(handle.history.mutex);
    hooks = handle.history.hooks;
  }
  if (hooks) hooks->close_checkpoint(handle);
}

// The caller must keep the returned lock in a variable; a discarded result unlocks at once. The
// functions below read the table pointer without locking.
std::unique_lock<std::mutex> lock_history(ProjectHandle& handle) { return std::unique_lock(handle.history.mutex); }

Result<std::optional<Version>> checkpoint_if_open(ProjectHandle& handle, CheckpointReason reason) {
  if (const HistoryHooks* h = handle.history.hooks) return h->checkpoint(handle, reason, false);
  return std::optional<Version>();
}

Result<std::optional<Version>> checkpoint_always_if_open(ProjectHandle& handle, CheckpointReason reason) {
  if (const HistoryHooks* h = handle.history.hooks) return h->checkpoint(handle, reason, true);
  return std::optional<Version>();
}

Result<std::optional<Version>> commit_kind_if_open(ProjectHandle& handle, VersionKind kind, std::string_view title) {
  // The title is passed on even when empty, as an empty string and not as none; the origin is
  // none.
  if (const HistoryHooks* h = handle.history.hooks) return h->commit_kind(handle, kind, std::string(title), {});
  return std::optional<Version>();
}

Result<std::optional<Version>> commit_after_success(ProjectHandle& handle, std::optional<std::string_view> origin,
                                                    std::string_view title) {
  const HistoryHooks* h = handle.history.hooks;
  if (!h) return std::optional<Version>();
  std::optional<std::string> kept_origin;
  if (origin) kept_origin = std::string(*origin);
  return h->commit_kind(handle, VersionKind::apply, std::string(title), std::move(kept_origin));
}

Result<HeldPaths> head_tree_paths(ProjectHandle& handle) {
  if (const HistoryHooks* h = handle.history.hooks) return h->head_tree_paths(handle);
  // None here means no history, which callers can tell from an empty set, a history without files.
  return HeldPaths();
}

Result<bool> head_has_text(ProjectHandle& handle, std::string_view path, std::string_view bytes) {
  const HistoryHooks* h = handle.history.hooks;
  // Unlike the calls above, this also allows a table that lacks the entry.
  if (!h || !h->head_has_text) return false;
  return h->head_has_text(handle, path, bytes);
}

Result<HeadMatch> head_holds_file(ProjectHandle& handle, const ProjectFiles& files, std::string_view path) {
  const HistoryHooks* h = handle.history.hooks;
  // The fallback doesn't look at the disk: it answers `differs` even when nothing is at the path,
  // so `gone` can only come from an installed operation.
  if (!h || !h->head_holds_file) return HeadMatch::differs;
  return h->head_holds_file(handle, files, path);
}

}  // namespace zazuv::history
