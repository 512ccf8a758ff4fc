#pragma once
// Relisting the open conflicts after copies arrived, and the events that
// tell the window. Runs under the store lock, held by the caller, except
// rescan_after_write, which takes it.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/project_event.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::conflicts {

// The listing stamped with this load's instance and the current sequence.
Result<ConflictList> scan_list(const ProjectStore& store);
// Nothing while the list of copies is empty or tracking is off. Otherwise
// the sequence moves on and the list is taken anew: SyncConflict with its
// entries, then ConflictArrival with the list and the entries of the
// copies just taken in (conflict ids). A listing that fails is warned about
// and raises nothing; the window keeps its earlier list.
std::vector<ProjectEvent> rescan_if_enabled(ProjectStore& store, const std::vector<std::string>& copies);
// After a write kept the disk text as clash copies (their conflict ids):
// rescans under the store lock and hands the events to the window's sink.
void rescan_after_write(ProjectHandle& handle, const std::vector<std::string>& copies);

}  // namespace zazuv::conflicts
