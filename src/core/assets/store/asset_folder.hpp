#pragma once
// The project's flat assets folder: finding a stored picture by its content
// hash, listing and describing what is there, and writing a new one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/assets/picture/prepare_image.hpp"
#include "core/assets/store/asset_records.hpp"

namespace zazuv {
struct ProjectFiles;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::assets {

inline constexpr std::string_view kAssetsDir = "_assets";
// Stored files over this size are flagged as large.
inline constexpr std::uint64_t kLargeAssetBytes = 20'971'520;

// The first entry, in name order, that is not a folder and whose name ends
// with "-{hash12}." and png, jpg or gif; none without an assets folder.
Result<std::optional<DirEntry>> find_by_hash(const ProjectFiles& files, std::string_view hash);
// Every picture of the folder by path, with its reference count; folders,
// unfinished writes and names without a picture extension left out.
Result<std::vector<AssetInfo>> list_assets(ProjectStore& store);
// One asset path's facts; NotFound with the path when nothing is there.
Result<AssetInfo> asset_info(ProjectStore& store, std::string_view path);
// The facts of a listed entry; the size of a picture comes from the cache
// while the file's size and time are unchanged, else from its header.
AssetInfo describe_asset(ProjectStore& store, std::string_view path, const DirEntry& entry, std::size_t refs);
// Writes the prepared picture atomically, making the folder when missing.
Result<AssetAdded> write_asset_file(ProjectStore& store, const PreparedImage& prepared);
// The answer for content that is already stored at `path`.
Result<AssetAdded> check_existing(ProjectStore& store, std::string_view path, std::string_view offered);

}  // namespace zazuv::assets
