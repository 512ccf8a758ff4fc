#pragma once
// The open project as the interface receives it when it opens or reloads:
// the project's description (`ProjectInfo`), the binder and the context of
// this loading.

#include <filesystem>
#include <string>

#include "core/project/project_store.hpp"
#include "core/project/records/project_info.hpp"

namespace zazuv::project {

// Built from the store as it stands; the caller holds the store lock.
ProjectSnapshot build_info(const ProjectStore& store);
// build_info under the store lock.
ProjectSnapshot info(ProjectHandle& handle);

// The project file's title when it is not blank (kept as written), else the
// folder's own name as text, else empty.
std::string display_title(const std::string& title, const std::filesystem::path& root);

}  // namespace zazuv::project
