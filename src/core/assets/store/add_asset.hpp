#pragma once
// Adding a picture to the open project: stored once per content, prepared
// without the store lock, and the folder listed with its reference counts.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/assets/store/asset_records.hpp"

namespace zazuv {
struct ProjectHandle;
}  // namespace zazuv

namespace zazuv::assets {

// The content hash of the offered bytes finds a stored copy (looked up
// again under the lock after preparing, for a second add racing this one);
// otherwise the prepared picture is written.
Result<AssetAdded> add_asset(ProjectHandle& handle, std::string_view name, std::string_view bytes);
// A picture file picked on disk: it must be a regular file (a link is
// followed) of at most 50 MB, and is read with that cap.
Result<AssetAdded> import_asset_file(ProjectHandle& handle, std::string_view path);
Result<std::vector<AssetInfo>> list_project_assets(ProjectHandle& handle);

}  // namespace zazuv::assets
