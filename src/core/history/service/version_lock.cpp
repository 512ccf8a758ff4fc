/*
 * Takes the lock on a project's history that keeps other programs from writing a version at the
 * same time. The depth count in the history service lets nested takes share one lock file, and the
 * returned object lowers that count when it goes.
 */
#include "core/history/service/version_lock.hpp"

#include <fmt/format.h>

#include "core/history/service/history_service.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::history {

Result<VersionLock> lock_versions(ProjectHandle& handle) {
  HistoryService* service = service_of(handle);
  if (!service || !service->git) return VersionLock();
  LockHandle held;
  if (service->version_lock_depth == 0) {
    FileAccessPtr fs;
    Result<std::filesystem::path> abs;
    std::optional<std::string> unguarded;
    {
      StoreGuard store = project::lock_store_via_handle(handle);
      // Kept outside the block because the wait below still needs it once the store guard is gone.
      fs = store->files.fs;
      // The lock file itself is opened without following a link.
      abs = project::resolve_write_path(store->files, kVersionLockFile, true);
      if (!abs) unguarded = project::error_text(store->files, abs.error());
    }
    // Waited for without the store lock: the commands of this process go on
    // meanwhile.
    if (abs) {
      if (auto got = project::take_lock_file(*fs, *abs, service->version_lock_wait)) {
        held = std::move(*got);
      } else if (got.error().kind == IoKind::ResourceBusy) {
        return fail(CoreError::Busy(service->git->git_dir.string()));
      } else {
        unguarded = got.error().text;
      }
    }
    if (unguarded && !service->version_lock_warned) {
      service->version_lock_warned = true;
      util::warn(fmt::format("versions are not guarded against other programs in this project: {}", *unguarded));
    }
  }
  // Counted even when no lock could be had, so a nested take does not try the file again. The
  // returned object holds a pointer to this count, so the service must outlive it.
  ++service->version_lock_depth;
  return VersionLock(&service->version_lock_depth, std::move(held));
}

}  // namespace zazuv::history
