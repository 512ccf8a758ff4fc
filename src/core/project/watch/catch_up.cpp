#include "core/project/watch/catch_up.hpp"

#include "core/project/watch/changed_docs.hpp"

namespace zazuv::project {

void catch_up(ProjectStore& store) {
  if (!store.files.binder_behind) return;
  // The walk runs under the lock, so no other program's move is half done
  // in what it sees; it clears the mark when it succeeds.
  for (ProjectEvent& e : watch::rescan_changes(store)) store.peer_events.push_back(std::move(e));
}

Result<WriteLock> lock_binder(ProjectStore& store, std::string_view guarded) {
  WriteLock lock = TRY(lock_writes(store.files, guarded));
  catch_up(store);
  return lock;
}

bool catch_up_if_moved(ProjectStore& store) {
  if (store.files.write_lock_depth > 0) {
    if (!store.files.binder_behind) return false;
    catch_up(store);
    return true;
  }
  const std::optional<std::uint64_t> stamp = peek_binder_stamp(store.files);
  if (!store.files.binder_behind && (!stamp || *stamp == store.files.binder_stamp)) return false;
  auto lock = lock_writes(store.files, "manuscript");
  if (!lock) return false;
  catch_up(store);
  return true;
}

}  // namespace zazuv::project
