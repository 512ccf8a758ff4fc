#pragma once
// Checks every conflict listing and command makes on the open project.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_files.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::conflicts {

// Passes while conflict tracking is on and the request names no instance
// or exactly this load's; NoProject otherwise, so a window still showing an
// earlier load of the project is refused.
Result<void> check_instance(const ProjectStore& store, const std::optional<std::string>& instance);

// The notice state of a conflict: true (unread) unless its notice file is
// among the listed names, is no link, reads, and holds exactly the content
// hash of the record's bytes; absent once acknowledged. A record rewritten
// after the acknowledgement makes the conflict unread again.
std::optional<bool> notice_state(const ProjectFiles& files, const std::set<std::string>& listed,
                                 std::string_view conflict_id, std::string_view record_bytes);

}  // namespace zazuv::conflicts
