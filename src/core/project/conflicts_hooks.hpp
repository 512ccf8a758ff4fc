#pragma once
// What loading asks of the conflict-copy subsystem. Until that subsystem
// takes copies in, these keep the project as it lies: nothing is moved,
// nothing is left out, nothing is reported.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/project_files.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
struct ProjectEvent;
}  // namespace zazuv

namespace zazuv::conflicts {

// The conflict copies found in the folder and stored away; none yet.
std::vector<std::string> take_in_copies(ProjectFiles& files, std::filesystem::file_time_type now);
// Whether a file is a device-suffix copy of another document; never yet.
bool is_onedrive_copy(const ProjectFiles& files, std::string_view folder, std::string_view name);
// The events of a conflict rescan with the copies just taken in; none yet.
std::vector<ProjectEvent> rescan_if_enabled(ProjectStore& store, const std::vector<std::string>& copies);
// Rescans the conflict list after a write saved a conflict copy; nothing
// tracks the list yet.
void rescan_after_write(ProjectHandle& handle);

}  // namespace zazuv::conflicts
