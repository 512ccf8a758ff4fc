#pragma once
// Finding the conflict copies that synchronisation services leave in the
// project folder and taking them into ".zazuv/conflicts", each with its
// record beside it. Needs only the file layer: at load it runs before the
// store exists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/project_files.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::conflicts {

struct DetectedCopy {
  SyncSource source = SyncSource::Dropbox;
  std::string target;  // project-relative path of the file it is a copy of
  bool operator==(const DetectedCopy&) const = default;
};

// The id a file stores: a ".md" file's front-matter id, else the top-level
// `id` of its YAML; none when the file is missing, unreadable or has none.
std::optional<std::string> read_stored_id(const ProjectFiles& files, std::string_view path);
// Whether the file at the path is a conflict copy, and of what. Paths with
// a component starting with "." never are. The device-suffix form counts
// only in a synced folder (and not while redacting), and only when the
// candidate target exists and, for names that carry an id, stores the
// copy's id.
std::optional<DetectedCopy> detect_copy(const ProjectFiles& files, std::string_view path);
// The id of the folder that holds the target: the one its "_folder.yaml"
// stores, or "zazuv.yaml" at the project root. A folder file belongs to the
// folder above its own.
std::optional<std::string> parent_record_id(const ProjectFiles& files, std::string_view target, ConflictKind kind);
// A device-suffix copy of another file in the folder.
bool is_onedrive_copy(const ProjectFiles& files, std::string_view folder, std::string_view name);
// Every file of the project, project-relative, skipping entries whose
// names begin with "." or are temporary and never following links.
// With `listings`, each folder's listing is kept there too.
std::vector<std::string> list_project_files(const ProjectFiles& files, project::FolderListings* listings = nullptr);
// Moves each path that is a conflict copy into ".zazuv/conflicts" under a
// free name, its record written first; the stored names, in path order.
// A copy that cannot be moved is warned about and stays where it is.
// With `moved`, the paths of the copies moved are added to it.
std::vector<std::string> store_conflict_copies(ProjectFiles& files, const std::vector<std::string>& paths,
                                               const stats::LocalTime& now,
                                               std::vector<std::string>* moved = nullptr);
// store_conflict_copies over every file of the project; load calls it
// before it reconciles the folder. With `listings`, the folders' listings
// are kept there for that reconcile, without the copies moved away.
std::vector<std::string> take_in_copies(ProjectFiles& files, const stats::LocalTime& now,
                                        project::FolderListings* listings = nullptr);

}  // namespace zazuv::conflicts
