/*
 * Carries a choice through recorded phases so that an interrupted one can be resumed. apply_choice
 * takes the history lock and then the store lock, loads the conflict, and settle_saved either
 * resumes the saved record or has prepare write a new one. The prepared text is then moved over
 * the target, and finish_phases marks it applied, commits to history and deletes the copy.
 * Failures up to the move are returned as errors; later ones leave the record on disk and are
 * reported as pending cleanup. State hashes are checked again after each gap in the locks.
 */
#include "core/conflicts/resolve/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/hash/hash_hex.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/conflicts/resolve/conflict_compare.hpp"
#include "core/conflicts/resolve/plan.hpp"
#include "core/conflicts/resolve/recovery.hpp"
#include "core/history/git/internal_path.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/conflicts/conflict_checks.hpp"
#include "core/project/conflicts/conflict_rescan.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::conflicts {
namespace {

bool is_merged(const Resolution& r) { return std::holds_alternative<Resolution::Merged>(r.value); }

// One resolution under way: the locks it holds and what it works on.
struct Run {
  ProjectHandle& handle;
  const std::optional<std::string>& instance;
  const std::string& id;
  const std::optional<std::string>& revision;
  const Resolution& resolution;
  StoreGuard store;
  LoadedConflict conflict;
  // The project's write lock, from the read of the target that the choice
  // is checked against to the move over it: another program's write waits,
  // and one made before is met by the check. Let go before the store lock.
  std::optional<project::WriteLock> writes;

  ProjectFiles& files() { return store->files; }
  std::string instance_text() const { return instance.value_or(""); }

  // The checks every fresh hold of the store lock makes.
  Result<void> check_store() {
    TRY(check_instance(*store, instance));
    // A request without a revision has seen no comparison, so it is refused once the conflict is
    // noted as compared.
    if (!revision && store->compared_conflicts.contains(id)) return fail(stale_comparison());
    return {};
  }

  void relock() { store = project::lock_store_via_handle(handle); }

  // Does nothing when the lock is already held, so both prepare and apply_choice may call it. The
  // conflict must be loaded first, since the lock is taken for its path.
  Result<void> hold_writes() {
    if (!writes) writes.emplace(TRY(project::lock_writes(files(), conflict.info.path)));
    return {};
  }
  void unlock() {
    writes.reset();
    store.unlock();
  }
};

// Records the choice with the text it will write and keeps what it would
// lose; the record starts Applied when nothing is to be written.
Result<Progress> prepare(Run& run) {
  // This first plan only serves to refuse a bad choice before a checkpoint is made; its text is
  // replaced by the second plan below.
  auto planned = TRY(plan_resolution(*run.store, run.conflict, run.resolution));
  // A copy, because run.conflict is loaded afresh before the comparison.
  const std::string base = run.conflict.state_hash;
  // The checkpoint works through the handle with the store lock let go. Anything may change
  // meanwhile, so the instance check, the load and the plan are all repeated afterwards.
  run.unlock();
  TRY(history::checkpoint_if_open(run.handle, CheckpointReason::before_resolve));
  run.relock();
  TRY(run.check_store());
  TRY(run.hold_writes());
  run.conflict = TRY(load_conflict(*run.store, run.id));
  const LoadedConflict& c = run.conflict;
  // The hash does not cover saved resolutions, so one that appeared during the gap is tested for
  // by itself.
  if (c.state_hash != base || c.saved || c.saved_unreadable) return fail(stale_comparison());
  planned = TRY(plan_resolution(*run.store, c, run.resolution));
  const std::string prepared = prepared_text_path(run.id);
  if (!TRY(binder::is_safe_relative_path(run.files(), prepared))) return fail(no_safe_place());
  // Clears a text left without a record, for example by a discard that stopped after its first
  // step.
  TRY(remove_if_present(run.files(), prepared));

  Progress p;
  p.info = c.info;
  p.resolution = run.resolution;
  p.request_revision = revision_of(c, run.instance_text());
  p.base = c.state_hash;
  // Stays empty when nothing is to be written, and relist_after_choice reads wrote_target from
  // that.
  if (planned) p.after = project::hash_hex(*planned);
  if (planned && c.info.kind == ConflictKind::Doc && c.info.doc_id)
    p.written_doc = summarise_text(*c.info.doc_id, *planned);
  // Lets clean_up tell whether the copy it is about to delete is still the one chosen from.
  p.saved = project::hash_hex(c.theirs.value_or(""));
  p.phase = ResolvePhase::Prepared;

  // The copy is deleted at the end. It needs no recovery copy when the planned text has the same
  // bytes, as the target will then hold them.
  if (c.theirs && (!planned || *planned != *c.theirs)) TRY(save_recovery_copy(run.files(), run.id, *c.theirs));
  if (planned) {
    // The target's old text is kept only when the history head does not already have it.
    if (c.mine && !TRY(history::head_has_text(run.handle, c.info.path, *c.mine)))
      TRY(save_recovery_copy(run.files(), "previous-" + run.id, *c.mine));
    TRY(project::write_file(run.files(), prepared, *planned));
  } else {
    // There is no text to move, so the run goes straight on to history and cleanup.
    p.phase = ResolvePhase::Applied;
  }
  // Loaded once more after the recovery copies and the prepared text were written, to catch a
  // change made during those steps.
  const LoadedConflict again = TRY(load_conflict(*run.store, run.id));
  if (again.state_hash != p.base) {
    (void)remove_if_present(run.files(), prepared);
    return fail(stale_comparison());
  }
  // Written last: a Prepared record on disk thus means that its text and the recovery copies were
  // made before it.
  TRY(write_progress(run.files(), p));
  return p;
}

// Moves the prepared text over the target, when it is still there.
Result<void> move_prepared(Run& run, const Progress& p) {
  const std::string prepared = prepared_text_path(run.id);
  if (!TRY(binder::is_safe_relative_path(run.files(), prepared))) return fail(no_safe_place());
  const auto text = TRY(project::read_optional(run.files(), prepared));
  const LoadedConflict now = TRY(load_conflict(*run.store, run.id));
  // The record is read again under the write lock: a discard by another
  // program since this choice's look took the text and the record away
  // together, and nothing was moved.
  if (!now.saved || now.saved_applied || now.saved->base != p.base || now.saved->after != p.after ||
      now.saved->resolution != p.resolution)
    return fail(stale_comparison());
  // The record still matches but the text is gone: an earlier run moved it and stopped before
  // noting the phase. Returning success lets finish_phases carry on from there.
  if (!text) return {};  // moved already
  if (!now.writable || history::is_internal_path(now.info.path) || now.info.path != p.info.path ||
      !now.target_safe)
    return fail(no_safe_place());
  // Both sides of the move are checked: the conflict is as it was when chosen, and the prepared
  // bytes are the ones recorded.
  if (now.state_hash != p.base || project::hash_hex(*text) != p.after) return fail(stale_comparison());
  return project::move_path(run.files(), prepared, now.info.path);
}

Result<void> mark_applied(Run& run, Progress& p) {
  // The move changed entries in both folders. They are flushed before the phase is written, or a
  // crash could leave a record that says Applied without the move on disk.
  TRY(sync_folder(run.files(), folder_of(p.info.path)));
  TRY(sync_folder(run.files(), kConflictsDir));
  p.phase = ResolvePhase::Applied;
  return write_progress(run.files(), p);
}

Result<void> record_history(Run& run, Progress& p) {
  // The store still holds the settings read before the move, so they are loaded again when the
  // project file itself was the target.
  if (p.info.path == "zazuv.yaml") TRY(project::reload_project_file(*run.store));
  // A partial view stops the run before the commit; the phase stays Applied and the next choice
  // tries again from here.
  if (!project::rescan(*run.store) || run.store->view_incomplete)
    return fail(CoreError::IoMessage(std::string(kBinderRetry)));
  run.unlock();
  auto version = history::commit_kind_if_open(run.handle, VersionKind::resolve, "");
  run.relock();
  // The error is passed on only after the lock is held again, because the caller goes on using the
  // store when this step fails.
  p.version = TRY(std::move(version));
  p.phase = ResolvePhase::HistoryDone;
  return write_progress(run.files(), p);
}

Result<void> clean_up(Run& run, const Progress& p) {
  const auto copy = TRY(project::read_optional(run.files(), stored_path(run.id)));
  // A copy edited since the choice is not deleted. A missing one passes, so a cleanup that stopped
  // after removing it can be repeated.
  if (copy && project::hash_hex(*copy) != p.saved) return fail(stale_comparison());
  TRY(remove_if_present(run.files(), stored_path(run.id + ".json")));
  TRY(remove_if_present(run.files(), stored_path(run.id)));
  TRY(remove_if_present(run.files(), stored_path(notice_file_name(run.id))));
  TRY(sync_folder(run.files(), kConflictsDir));
  // Goes last, after the other removals are flushed, so an interrupted cleanup still finds its
  // record.
  TRY(remove_if_present(run.files(), resolution_path(run.id)));
  return sync_folder(run.files(), kConflictsDir);
}

// The steps after the target was replaced: their failures leave the record
// for the next choice to resume.
Result<void> finish_phases(Run& run, Progress& p) {
  // Each step moves the phase on, so the tests run in sequence: Prepared goes through all three,
  // Applied starts at history, and HistoryDone only cleans up.
  if (p.phase == ResolvePhase::Prepared) TRY(mark_applied(run, p));
  if (p.phase == ResolvePhase::Applied) TRY(record_history(run, p));
  return clean_up(run, p);
}

// Chooses between resuming, replacing and starting anew. The caller passes prepared_present as
// true only for a record still in phase Prepared whose text exists, meaning nothing has reached
// the target yet.
Result<Progress> settle_saved(Run& run, bool prepared_present, bool prepared_only) {
  const LoadedConflict& c = run.conflict;
  // In this mode no new choice may be started: only a saved one with the same resolution, an
  // unchanged state and its text in place goes on.
  if (prepared_only && !(c.saved && prepared_present && c.saved->base == c.state_hash &&
                         c.saved->resolution == run.resolution))
    return fail(stale_comparison());
  const std::string present = revision_of(c, run.instance_text());
  // Once the target is replaced the state hash differs, so the caller's revision no longer equals
  // the present one. The revision stored with the saved request is accepted too, which lets the
  // same request be sent again to resume.
  if (run.revision && *run.revision != present && !(c.saved && *run.revision == c.saved->request_revision))
    return fail(stale_comparison());
  if (c.saved && prepared_present && (c.saved->base != c.state_hash || c.saved->resolution != run.resolution)) {
    // Replacing a saved choice takes a comparison of the present state; the older request's
    // revision is good only for resuming.
    if (run.revision && *run.revision != present) return fail(stale_comparison());
    // Run for its refusals alone: if the new choice cannot be carried out, the old one must not be
    // discarded.
    TRY(plan_resolution(*run.store, c, run.resolution));
    TRY(discard_saved_resolution(run.files(), run.id));
    run.conflict.saved.reset();
    return prepare(run);
  }
  if (c.saved) {
    // Past the move the choice can no longer be swapped for another, only finished.
    if (c.saved->resolution != run.resolution) return fail(stale_comparison());
    return *c.saved;
  }
  return prepare(run);
}

}  // namespace

// Replaces the record as a whole at each phase. The file is named after the conflict id inside it,
// and read_saved refuses a record where the two disagree.
Result<void> write_progress(ProjectFiles& files, const Progress& progress) {
  std::string text;
  text.reserve(128);
  text += json::to_json(progress);
  return project::write_file(files, resolution_path(progress.info.id), text);
}

ConflictResolved relist_after_choice(ProjectStore& store, const Progress& progress, const LoadedConflict& conflict,
                                     bool success) {
  // Raised even when the listing below fails, so the sequence handed out differs from the one
  // before the choice.
  ++store.conflict_seq;
  ConflictResolved r;
  auto list = scan_list(store);
  if (list) {
    r.conflicts = std::move(list->conflicts);
  } else {
    util::warn(fmt::format("conflicts not listed after choice: {}", project::error_text(store.files, list.error())));
    // Falls back on the listing made while loading, without the resolved conflict if it was
    // cleaned up, and marks the result as incomplete.
    for (const ConflictEntry& e : conflict.listing) {
      if (!success || e.info.id != conflict.info.id) r.conflicts.push_back(e.info);
    }
    r.list_incomplete = true;
  }
  r.version = progress.version;
  const ConflictInfo& info = progress.info;
  if (info.kind == ConflictKind::Doc && info.doc_id && progress.after) {
    std::optional<DocChange> change;
    auto safe = binder::is_safe_relative_path(store.files, info.path);
    // Prefers the document as it is on disk now, provided it still has the expected id; otherwise
    // the summary stored when the text was prepared is used. Errors on the way lead to that same
    // fallback, as the choice itself has already gone through.
    if (safe && *safe) {
      auto text = project::read_optional(store.files, info.path);
      if (text && *text && frontmatter::read_if_markdown(info.path, **text) == info.doc_id)
        change = summarise_text(*info.doc_id, **text);
    }
    if (!change) change = progress.written_doc;
    if (change) r.changed.push_back(std::move(*change));
  }
  r.tree = store::binder_tree(store.index);
  r.instance = store.open_context.instance;
  r.sequence = store.conflict_seq;
  r.wrote_target = progress.after.has_value();
  return r;
}

Result<ChoiceOutcome> apply_choice(ProjectHandle& handle, const std::optional<std::string>& instance,
                                   const std::string& id, const std::optional<std::string>& revision,
                                   const Resolution& resolution, bool prepared_only) {
  {
    // A short hold that turns away a wrong instance before waiting for the history lock. It is let
    // go again because the history lock has to be taken before the store lock.
    StoreGuard first = project::lock_store_via_handle(handle);
    TRY(check_instance(*first, instance));
  }
  ChoiceOutcome outcome;
  {
    std::unique_lock history_lock = history::lock_history(handle);
    Run run{handle, instance, id, revision, resolution, project::lock_store_via_handle(handle), {}, {}};
    TRY(run.check_store());
    run.conflict = TRY(load_conflict(*run.store, id));
    if (run.conflict.saved_unreadable) return fail(CoreError::Invalid(std::string(kSavedUnreadable)));
    // Separates a choice that was only prepared from one whose text has already been moved,
    // although both records may say Prepared.
    bool prepared_present = false;
    if (run.conflict.saved && !run.conflict.saved_applied)
      prepared_present = TRY(file_present(run.files(), prepared_text_path(id)));
    // With a revision, a merged text for a folder conflict is refused, unless a saved choice is
    // past its move and only needs finishing.
    if (revision && is_merged(resolution) && run.conflict.info.kind == ConflictKind::Folder &&
        !(run.conflict.saved && !prepared_present))
      return fail(no_safe_place());
    Progress progress = TRY(settle_saved(run, prepared_present, prepared_only));
    if (progress.phase == ResolvePhase::Prepared) {
      TRY(run.hold_writes());
      TRY(move_prepared(run, progress));
    }

    // The target is settled by now, so a failure becomes a warning and done is false; it is not
    // returned as an error.
    auto finished = finish_phases(run, progress);
    if (!finished) util::warn(fmt::format("conflict cleanup pending: {}", error::kind_label(finished.error())));
    outcome.done = finished.has_value();
    // While cleanup is pending the conflict stays noted as compared, so a request without a
    // revision is still refused.
    if (outcome.done) run.store->compared_conflicts.erase(id);
    outcome.result = relist_after_choice(*run.store, progress, run.conflict, outcome.done);
    // The instance and sequence were set by relist_after_choice just above, so both can be
    // dereferenced.
    outcome.list = ConflictList{*outcome.result.instance, *outcome.result.sequence, outcome.result.conflicts,
                                outcome.result.list_incomplete};
  }
  // Runs after the block above has released the history, store and write locks.
  codex::refresh_mentions_and_emit(handle);
  return outcome;
}

namespace {

ConflictOutcome outcome_of(Result<ChoiceOutcome> r, const std::optional<std::string>& instance) {
  if (!r) return ConflictOutcome{ConflictOutcome::Refused{instance.value_or(""), refusal_of_error(r.error())}};
  if (r->done) return ConflictOutcome{ConflictOutcome::Applied{std::move(r->list), std::move(r->result)}};
  return ConflictOutcome{ConflictOutcome::CleanupPending{std::move(r->list), std::move(r->result)}};
}

}  // namespace

ConflictOutcome choose_version(ProjectHandle& handle, const std::optional<std::string>& instance,
                               const std::string& id, const std::string& revision, const Resolution& resolution) {
  return outcome_of(apply_choice(handle, instance, id, revision, resolution, false), instance);
}

// Goes on only with a choice that is already saved and matches this one; choose_version would
// start a new one.
ConflictOutcome prepare_choice(ProjectHandle& handle, const std::optional<std::string>& instance,
                               const std::string& id, const std::string& revision, const Resolution& resolution) {
  return outcome_of(apply_choice(handle, instance, id, revision, resolution, true), instance);
}

// Passes no revision, so it works only on a conflict not noted as compared. A pending cleanup
// still returns the result here, without a sign of it beyond the logged warning.
Result<ConflictResolved> resolve_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                          const std::string& id, const Resolution& resolution) {
  ChoiceOutcome outcome = TRY(apply_choice(handle, instance, id, std::nullopt, resolution, false));
  return std::move(outcome.result);
}

Result<ConflictList> acknowledge_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                          const std::string& id) {
  StoreGuard store = project::lock_store_via_handle(handle);
  TRY(check_instance(*store, instance));
  ConflictList list = TRY(scan_list(*store));
  auto it = std::ranges::find_if(list.conflicts, [&](const ConflictInfo& c) { return c.id == id; });
  // An unknown id or a notice already read returns the list as it is, with no write and no new
  // sequence.
  if (it == list.conflicts.end() || it->notice_unread != true) return list;
  const CoreError unsafe = CoreError::Invalid(std::string(kUnsafeNotice));
  if (id.find('/') != std::string::npos) return fail(unsafe);
  const std::string record = stored_path(id + ".json");
  const std::string notice = stored_path(notice_file_name(id));
  if (!TRY(binder::is_safe_relative_path(store->files, record)) ||
      !TRY(binder::is_safe_relative_path(store->files, notice)))
    return fail(unsafe);
  const std::string bytes = TRY(project::read_bytes(store->files, record));
  // The notice holds the hash of the record's bytes, which ties the acknowledgement to the record
  // as it is now.
  TRY(project::write_file(store->files, notice, project::hash_hex(bytes)));
  ++store->conflict_seq;
  list.sequence = store->conflict_seq;
  // Corrects the list already in hand, so no second scan is needed.
  it->notice_unread.reset();
  return list;
}

}  // namespace zazuv::conflicts
