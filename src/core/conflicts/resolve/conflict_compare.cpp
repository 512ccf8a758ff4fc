/*
 * Loads a conflict under the store lock and builds the detail or full comparison shown for it, and
 * drops a saved resolution on request. The three commands share one opening: lock, check the
 * instance, load. Reading and comparing then only build their result, while discarding first
 * proves that the caller's revision still fits. After a discard the loaded state is adjusted in
 * memory and goes through build_compare again, so the reply shows the conflict without the dropped
 * resolution.
 */
#include "core/conflicts/resolve/conflict_compare.hpp"

#include "base/hash/hash_hex.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/conflicts/resolve/plan.hpp"
#include "core/conflicts/resolve/recovery.hpp"
#include "core/diff/diff.hpp"
#include "core/project/conflicts/conflict_checks.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/project_store.hpp"
#include "core/text/counts.hpp"

namespace zazuv::conflicts {

// Hash and counts cover the body alone, so a change limited to the front matter leaves both the
// same.
DocChange summarise_text(std::string_view doc_id, std::string_view text) {
  const std::string_view body = frontmatter::split_lenient(text).body;
  return DocChange{std::string(doc_id), project::hash_hex(body), counts::count_text(body)};
}

ConflictDetail build_detail(const LoadedConflict& c, DiffGranularity granularity) {
  ConflictDetail detail;
  detail.info = c.info;
  if (c.mine) detail.mine = comparable_text(c.info.kind, *c.mine);
  if (c.theirs) detail.theirs = comparable_text(c.info.kind, *c.theirs);
  // A missing target is compared as empty text, which makes all of theirs an addition.
  detail.diff = diff::diff_with_counts(detail.mine.value_or(""), detail.theirs, granularity);
  return detail;
}

ConflictCompare build_compare(const ProjectStore& store, const std::optional<std::string>& instance,
                              const LoadedConflict& c, DiffGranularity granularity) {
  ConflictCompare out;
  out.instance = instance.value_or("");
  // The revision takes in the instance, so discard_conflict has to use the same empty fallback to
  // arrive at an equal value.
  out.revision = revision_of(c, out.instance);
  out.detail = build_detail(c, granularity);
  out.folder = c.folder;
  // The plan is made only for its error and then thrown away.
  if (auto planned = plan_resolution(store, c, Resolution{Resolution::Theirs{}}); !planned)
    out.saved_refusal = refusal_of_error(planned.error());
  if (c.saved) {
    const auto prepared = file_present(store.files, prepared_text_path(c.info.id));
    // A failed presence check counts like an absent prepared text: both report cleanup and so rule
    // out finishing.
    out.cleanup_pending = c.saved_applied || !prepared || !*prepared;
    // Finishing needs a writable conflict whose state hash and path still equal those saved with
    // the resolution; a change to either since then clears the flag.
    out.pending_finishable = !out.cleanup_pending && c.writable && c.saved->base == c.state_hash &&
                             c.saved->info.path == c.info.path;
    out.pending_resolution = c.saved->resolution;
  }
  return out;
}

Result<ConflictDetail> read_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                     const std::string& id, DiffGranularity granularity) {
  StoreGuard store = project::lock_store_via_handle(handle);
  TRY(check_instance(*store, instance));
  const LoadedConflict c = TRY(load_conflict(*store, id));
  return build_detail(c, granularity);
}

Result<ConflictCompare> compare_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                         const std::string& id, DiffGranularity granularity) {
  StoreGuard store = project::lock_store_via_handle(handle);
  TRY(check_instance(*store, instance));
  const LoadedConflict c = TRY(load_conflict(*store, id));
  // Noted only after the conflict has loaded, so an id that fails to load is not recorded as
  // compared.
  store->compared_conflicts.insert(id);
  return build_compare(*store, instance, c, granularity);
}

Result<ConflictCompare> discard_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                         const std::string& id, const std::string& revision,
                                         const Resolution& resolution) {
  // The history lock is taken before the store lock; code that needs both must keep this order, or
  // two threads could each wait for the other.
  std::unique_lock history_lock = history::lock_history(handle);
  StoreGuard store = project::lock_store_via_handle(handle);
  TRY(check_instance(*store, instance));
  const std::string prepared = prepared_text_path(id);
  // The saved resolution is looked at and dropped under the write lock that
  // a choice holds from its own look to its move: another program's choice
  // either has moved the text (and the record says so) or finds the record
  // gone, never a copy it takes for moved.
  const project::WriteLock lock = TRY(project::lock_writes(store->files, prepared));
  LoadedConflict c = TRY(load_conflict(*store, id));
  const bool same_view = revision_of(c, instance.value_or("")) == revision;
  if (same_view && c.saved_unreadable) {
    // What it would have written may be a merge typed by hand: kept.
    if (auto text = TRY(project::read_optional(store->files, prepared)))
      TRY(save_recovery_copy(store->files, "prepared-" + id, *text));
    TRY(discard_saved_resolution(store->files, id));
    // build_compare works from c and does not reload it, so the flag has to follow what was just
    // done on disk.
    c.saved_unreadable = false;
    return build_compare(*store, instance, c, DiffGranularity::word);
  }
  // The test for c.saved must precede the reads through it. A changed view, a resolution already
  // applied or a different one all count as stale, and nothing is dropped.
  if (!same_view || !c.saved || c.saved_applied || c.saved->resolution != resolution)
    return fail(stale_comparison());
  // Without the prepared text the saved resolution can no longer be treated as merely pending, so
  // the request is refused.
  if (!TRY(file_present(store->files, prepared))) return fail(stale_comparison());
  TRY(discard_saved_resolution(store->files, id));
  // Otherwise the reply would still report the dropped resolution as pending.
  c.saved.reset();
  return build_compare(*store, instance, c, DiffGranularity::word);
}

}  // namespace zazuv::conflicts
