#include "core/project/documents/batch_writes.hpp"

#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/watch/catch_up.hpp"

namespace zazuv::project {

namespace {

Result<void> check_all(ProjectStore& store, const std::vector<PlannedWrite>& writes) {
  for (const PlannedWrite& w : writes) TRY(check_body_hash(store, w.id, w.expected_hash));
  return {};
}

// What a busy write lock names: the first document to be written.
std::string first_path(const ProjectStore& store, const std::vector<PlannedWrite>& writes) {
  if (writes.empty()) return {};
  auto found = store.index.entries.find(writes.front().id);
  return found == store.index.entries.end() ? std::string() : found->second.path;
}

Result<BatchOutcome> apply_locked_in_history(ProjectHandle& handle, const std::vector<PlannedWrite>& writes,
                                             const std::optional<CommitRequest>& commit) {
  std::unique_lock history = history::lock_history(handle);
  BatchOutcome out;
  {
    StoreGuard store = lock_store_via_handle(handle);
    TRY(check_all(*store, writes));
  }
  // The store is free while the checkpoint runs, so the interface is not
  // held up by the history; the second check closes that gap.
  if (!writes.empty() && commit) {
    out.checkpoint = TRY(history::checkpoint_if_open(handle, CheckpointReason::before_apply));
  }
  {
    StoreGuard store = lock_store_via_handle(handle);
    // Other programs' writes wait from the second check to the last rename.
    // Each document is checked and written where it is now, whatever
    // another program moved since the first check.
    const WriteLock lock = TRY(lock_binder(*store, first_path(*store, writes)));
    TRY(check_all(*store, writes));
    for (const PlannedWrite& w : writes) {
      if (auto change = TRY(replace_body(*store, w.id, w.body))) out.changes.push_back(std::move(*change));
    }
  }
  if (commit && !out.changes.empty()) {
    out.committed = TRY(history::commit_after_success(handle, commit->kind, commit->title));
  }
  return out;
}

}  // namespace

Result<BatchOutcome> apply_doc_writes(ProjectHandle& handle, const std::vector<PlannedWrite>& writes,
                                      const std::optional<CommitRequest>& commit) {
  auto result = apply_locked_in_history(handle, writes, commit);
  codex::refresh_mentions_and_emit(handle);
  return result;
}

Result<SingleOutcome> apply_doc_write(ProjectHandle& handle, const PlannedWrite& write,
                                      const std::optional<CommitRequest>& commit) {
  BatchOutcome batch = TRY(apply_doc_writes(handle, {write}, commit));
  SingleOutcome out{std::nullopt, std::move(batch.checkpoint), std::move(batch.committed)};
  if (!batch.changes.empty()) out.change = std::move(batch.changes.front());
  return out;
}

Result<SingleOutcome> ai_resolve(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                 std::string_view body, bool accepted, std::string_view title) {
  std::optional<CommitRequest> commit;
  if (accepted) commit = CommitRequest{std::string(kAiVersionKind), std::string(title)};
  return apply_doc_write(handle, PlannedWrite{std::string(id), std::string(base_hash), std::string(body)}, commit);
}

}  // namespace zazuv::project
