/*
 * Compares what a request or a notice file claims with the state at hand and writes nothing.
 * Neither check takes the store lock itself.
 */
#include "core/project/conflicts/conflict_checks.hpp"

#include "base/hash/hash_hex.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::conflicts {

Result<void> check_instance(const ProjectStore& store, const std::optional<std::string>& instance) {
  if (!store.conflict_tracking) return fail(CoreError::NoProject());
  if (instance && *instance != store.open_context.instance) return fail(CoreError::NoProject());
  return {};
}

std::optional<bool> notice_state(const ProjectFiles& files, const std::set<std::string>& listed,
                                 std::string_view conflict_id, std::string_view record_bytes) {
  const std::string name = notice_file_name(conflict_id);
  if (!listed.contains(name)) return true;
  const std::string path = binder::join_path(kConflictsDir, name);
  auto link = project::is_link(files, path);
  // Tested before the read so that a link is not followed. A failed test counts as unread too, so
  // an error cannot hide a conflict.
  if (!link || *link) return true;
  auto text = project::read_optional(files, path);
  // The whole file must equal the hash; even a line end after it would leave the conflict unread.
  if (!text || !*text || **text != project::hash_hex(record_bytes)) return true;
  return std::nullopt;
}

}  // namespace zazuv::conflicts
