#pragma once
// Resolving a conflict in steps that survive a stop between any two: the
// choice is recorded with the text it will write (Prepared), the text is
// moved over the target (Applied), a history version is made (HistoryDone),
// then the copy and its files go. Each phase is written down before the
// next step, and a choice made again resumes where the record says.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/conflicts/resolve/conflict_load.hpp"
#include "core/conflicts/resolve/resolve_records.hpp"
#include "core/project/conflicts/progress_record.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::conflicts {

struct ChoiceOutcome {
  bool done = false;  // false: applied, but some step is left for the next choice
  ConflictList list;
  ConflictResolved result;
};

// The resolver. With a revision the choice is guarded by a comparison;
// without one a compared conflict is refused. `prepared_only` takes the
// choice only as the finish of the pending resolution it equals.
Result<ChoiceOutcome> apply_choice(ProjectHandle& handle, const std::optional<std::string>& instance,
                                   const std::string& id, const std::optional<std::string>& revision,
                                   const Resolution& resolution, bool prepared_only);

// apply_choice with the revision; every failure becomes a refusal.
ConflictOutcome choose_version(ProjectHandle& handle, const std::optional<std::string>& instance,
                               const std::string& id, const std::string& revision, const Resolution& resolution);
ConflictOutcome prepare_choice(ProjectHandle& handle, const std::optional<std::string>& instance,
                               const std::string& id, const std::string& revision, const Resolution& resolution);
// apply_choice without a revision; failures are returned.
Result<ConflictResolved> resolve_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                          const std::string& id, const Resolution& resolution);

// Marks the conflict's notice as read: the notice file holds the hash of
// the record's bytes. An id without an unread notice answers the list
// unchanged.
Result<ConflictList> acknowledge_conflict(ProjectHandle& handle, const std::optional<std::string>& instance,
                                          const std::string& id);

Result<void> write_progress(ProjectFiles& files, const Progress& progress);

// After a choice: the sequence moves on and the list is taken anew (the
// listing made at load, less a resolved conflict, when that fails).
ConflictResolved relist_after_choice(ProjectStore& store, const Progress& progress, const LoadedConflict& conflict,
                                     bool success);

}  // namespace zazuv::conflicts
