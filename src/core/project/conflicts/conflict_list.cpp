/*
 * Takes the store lock, checks the instance and scans the conflict folder in that one locked
 * stretch. The listing without an instance goes the same way and keeps just the entries.
 */
#include "core/project/conflicts/conflict_list.hpp"

#include "core/project/conflicts/conflict_checks.hpp"
#include "core/project/conflicts/conflict_rescan.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::conflicts {

Result<ConflictList> open_conflicts(ProjectHandle& handle, const std::optional<std::string>& instance) {
  StoreGuard store = project::lock_store(handle);
  TRY(check_instance(*store, instance));
  return scan_list(*store);
}

Result<std::vector<ConflictInfo>> list_conflicts(ProjectHandle& handle) {
  ConflictList list = TRY(open_conflicts(handle, std::nullopt));
  return std::move(list.conflicts);
}

}  // namespace zazuv::conflicts
