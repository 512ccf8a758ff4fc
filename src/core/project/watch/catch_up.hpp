#pragma once
// Bringing the index up to date with what other programs moved, made or
// removed in the binder, before this process turns an id into a path. Every
// program leaves a new binder stamp under the write lock when it changed the
// folders; a take of the lock that finds a stamp this process did not leave
// marks the index behind, and the catch-up walks the folder again under the
// lock, so the plan that follows is made from the disk as it is.

#include <string_view>

#include "base/error.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::project {

// Under the write lock: a rescan when the index is behind, its changes kept
// for the command's frame to deliver. Nothing when it is current.
void catch_up(ProjectStore& store);
// The write lock for a binder command, the index caught up under it.
Result<WriteLock> lock_binder(ProjectStore& store, std::string_view guarded);
// Without the lock, for a command that met an id or a path that is not
// there: when the stamp on disk is not the one this process last saw, the
// lock is taken and the index caught up. True when the index may have
// changed, so the caller looks again.
bool catch_up_if_moved(ProjectStore& store);

}  // namespace zazuv::project
