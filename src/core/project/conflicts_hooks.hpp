#pragma once
// What loading and writing ask of the conflict-copy subsystem. Copies are
// taken in and recognised for real (core/project/conflicts/copy_store.hpp);
// the conflict list is not tracked yet, so rescans report nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/conflicts/copy_store.hpp"
#include "core/project/project_files.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
struct ProjectEvent;
}  // namespace zazuv

namespace zazuv::conflicts {

// The events of a conflict rescan with the copies just taken in; none yet.
std::vector<ProjectEvent> rescan_if_enabled(ProjectStore& store, const std::vector<std::string>& copies);
// Rescans the conflict list after a write saved a conflict copy; nothing
// tracks the list yet.
void rescan_after_write(ProjectHandle& handle);

}  // namespace zazuv::conflicts
