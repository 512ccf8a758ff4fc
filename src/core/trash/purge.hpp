#pragma once
// Deleting trashed items for good: a checkpoint of the history first, then
// every file deleted (or kept aside when the history does not hold it), and
// the pictures that only the deleted documents used listed for the writer.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/assets/store/ref_counts.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/records/trash_deleted.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::trash {

// With an id, that top-level trash item; without, every one.
Result<TrashDeleted> purge(ProjectHandle& handle, const std::optional<std::string>& id);
// The bodies of `trash_delete` and `trash_empty`: the purge, then the codex
// mentions refreshed and the events delivered whatever it gave.
Result<TrashDeleted> delete_from_trash(ProjectHandle& handle, std::string_view id);
Result<TrashDeleted> empty_trash(ProjectHandle& handle);

// "%Y-%m-%d %H.%M.%S" of the project clock's local time.
std::string kept_stamp(const ProjectStore& store);

}  // namespace zazuv::trash
