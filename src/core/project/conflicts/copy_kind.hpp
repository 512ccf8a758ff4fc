#pragma once
// Rules on the names of conflict targets and stored copies that need no
// disk: what kind of project file a path is, which names carry an id, the
// device-suffix candidates, and the names of the files kept beside a copy.

#include <string>
#include <string_view>
#include <vector>

#include "core/project/conflicts/conflict_records.hpp"

namespace zazuv::conflicts {

inline constexpr std::string_view kConflictsDir = ".zazuv/conflicts";

// "zazuv.yaml" project, "collections.yaml" collections, anything below
// ".zazuv/" other, a "_folder.yaml" folder, a ".md" doc, else other.
ConflictKind kind_of_path(std::string_view path);
// A ".md" name, "_folder.yaml" or "zazuv.yaml".
bool is_tracked_name(std::string_view name);
// For every "-" of the stem followed only by a device suffix (1 to 15 of
// A-Z, 0-9 and "-", not starting with "-", at least one capital), the name
// cut there with the extension kept; left to right.
std::vector<std::string> onedrive_candidates(std::string_view name);
// ".notice-" and the content hash of the conflict id.
std::string notice_file_name(std::string_view conflict_id);
// ".resolve-" and the content hash of the conflict id, then ".json".
std::string resolution_file_name(std::string_view conflict_id);
// ".zazuv/conflicts" joined with the saved-resolution name.
std::string resolution_path(std::string_view conflict_id);
// The saved-resolution path with ".data" in place of ".json": the text the
// resolution is about to write.
std::string prepared_text_path(std::string_view conflict_id);
// The name split before its last "."; the extension keeps its ".".
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

}  // namespace zazuv::conflicts
