/*
 * Finds, lists, describes and writes the pictures of the assets folder. Records are built by
 * describe_asset, which keeps each picture's width and height in store.image_sizes by path, so
 * that listing again need not read unchanged files. Writing fills that cache from the prepared
 * bytes before asking for the record. Reference counts are gathered for the whole project at once
 * and then looked up by path. Nothing here takes the store lock; add_asset.cpp calls in with its
 * guard held.
 */
#include "core/assets/store/asset_folder.hpp"

#include <algorithm>
#include <limits>

#include "core/assets/image_link.hpp"
#include "core/assets/picture/picture.hpp"
#include "core/assets/store/ref_counts.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::assets {
namespace {

std::string folder_path_of(std::string_view name) {
  std::string p(kAssetsDir);
  p += '/';
  p += name;
  return p;
}

// Only ASCII letters are lowered: _assets/Map.PNG gives png. A path without a dot gives an empty
// text.
std::string lower_ext_of(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

// Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a bare cast would give
// 705,032,704.
std::uint32_t saturate_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

Result<bool> assets_dir_present(const ProjectFiles& files) {
  auto info = TRY(project::stat(files, kAssetsDir));
  return info && info->is_dir;
}

std::uint32_t refs_of(const std::map<std::string, std::size_t>& counts, const std::string& path) {
  auto it = counts.find(path);
  return it == counts.end() ? 0 : saturate_u32(it->second);
}

// A link in the folder that leads outside the project is no asset of it:
// reads refuse it, and listings leave it out.
Result<bool> is_outside_link(const ProjectFiles& files, std::string_view path, const DirEntry& e) {
  // An entry that is neither folder nor regular file may be a link; the others are answered
  // without resolving the path.
  if (e.is_dir || e.is_file) return false;
  return project::leads_outside(files, TRY(project::resolve_path(files, path)));
}

}  // namespace

Result<std::optional<DirEntry>> find_by_hash(const ProjectFiles& files, std::string_view hash) {
  if (!TRY(assets_dir_present(files))) return std::optional<DirEntry>();
  // A hash that begins 0123456789ab gives the key "-0123456789ab.", so map-0123456789ab.png is a
  // match. The comparison is exact, so the same name ending in .PNG is not.
  const std::string key = "-" + std::string(hash.substr(0, 12)) + ".";
  for (DirEntry& e : TRY(project::list_dir(files, kAssetsDir))) {
    if (e.is_dir || TRY(is_outside_link(files, folder_path_of(e.name), e))) continue;
    for (std::string_view ext : {"png", "jpg", "gif"}) {
      const std::string tail = key + std::string(ext);
      if (e.name.size() >= tail.size() && std::string_view(e.name).ends_with(tail)) return std::optional(std::move(e));
    }
  }
  return std::optional<DirEntry>();
}

AssetInfo describe_asset(ProjectStore& store, std::string_view path, const DirEntry& entry, std::size_t refs) {
  AssetInfo info;
  info.path = std::string(path);
  info.bytes = saturate_u32(entry.size);
  info.format = lower_ext_of(path);
  info.refs = saturate_u32(refs);
  auto cached = store.image_sizes.find(info.path);
  // Size and time must both match, since an edit can leave the size as it was.
  if (cached != store.image_sizes.end() && cached->second.size == entry.size &&
      cached->second.modified == entry.modified) {
    info.width = cached->second.width;
    info.height = cached->second.height;
    return info;
  }
  // Only a regular file is read: a link or a pipe in the folder is listed
  // without a size rather than followed or waited on.
  if (entry.is_file) {
    if (auto bytes = project::read_bytes(store.files, path)) {
      if (auto probe = probe_image(*bytes)) {
        info.width = probe->width;
        info.height = probe->height;
      }
    }
  }
  // A failed read or probe is stored as 0 by 0, so a file that is no picture is not read again
  // until its size or time changes.
  store.image_sizes[info.path] = ImageSizeEntry{entry.size, entry.modified, info.width, info.height};
  return info;
}

Result<std::vector<AssetInfo>> list_assets(ProjectStore& store) {
  std::vector<AssetInfo> out;
  if (!TRY(assets_dir_present(store.files))) return out;
  const std::vector<DirEntry> entries = TRY(project::list_dir(store.files, kAssetsDir));
  // Counted once before the loop, because each call walks every index entry and the templates.
  const auto counts = ref_counts(store);
  for (const DirEntry& e : entries) {
    if (e.is_dir || file_access::is_temp_name(e.name) || !is_image_path(e.name)) continue;
    const std::string path = folder_path_of(e.name);
    if (TRY(is_outside_link(store.files, path, e))) continue;
    out.push_back(describe_asset(store, path, e, refs_of(counts, path)));
  }
  std::ranges::sort(out, {}, &AssetInfo::path);
  return out;
}

Result<AssetInfo> asset_info(ProjectStore& store, std::string_view path) {
  auto entry = TRY(project::stat(store.files, path));
  if (!entry) return fail(CoreError::NotFoundPath(std::string(path)));
  const auto counts = ref_counts(store);
  return describe_asset(store, path, *entry, refs_of(counts, std::string(path)));
}

Result<AssetAdded> write_asset_file(ProjectStore& store, const PreparedImage& prepared) {
  if (!TRY(project::stat(store.files, kAssetsDir))) TRY(project::create_dir_all(store.files, kAssetsDir));
  const std::string path = folder_path_of(prepared.name);
  // The references are counted while the new file goes to the disk.
  std::map<std::string, std::size_t> counts;
  // The callback fills counts, so it must not be read before write_file has returned; refs_of uses
  // it further down.
  TRY(project::write_file(store.files, path, prepared.bytes, [&] { counts = ref_counts(store); }));
  auto entry = TRY(project::stat(store.files, path));
  if (!entry) return fail(CoreError::NotFoundPath(path));
  // The file holds the bytes just written: their header gives its size
  // without reading it back.
  if (entry->is_file && entry->size == prepared.bytes.size()) {
    const auto probe = probe_image(prepared.bytes);
    store.image_sizes[path] = ImageSizeEntry{entry->size, entry->modified, probe ? probe->width : 0,
                                             probe ? probe->height : 0};
  }
  AssetAdded added;
  added.asset = describe_asset(store, path, *entry, refs_of(counts, path));
  added.converted = prepared.converted;
  // Strictly over the limit: a file of exactly 20,971,520 bytes is not flagged.
  added.large = prepared.bytes.size() > kLargeAssetBytes;
  return added;
}

// The copy was found by the hash of the offered bytes, yet what is stored may be a converted form
// of them. So converted is worked out by comparison: 1,000 bytes offered against 400 stored differ
// in size and need no read, while equal sizes are compared byte by byte.
Result<AssetAdded> check_existing(ProjectStore& store, std::string_view path, std::string_view offered) {
  AssetAdded added;
  added.asset = TRY(asset_info(store, path));
  added.deduped = true;
  auto entry = TRY(project::stat(store.files, path));
  // If the file has gone since asset_info looked, the size counts as 0: large stays false and
  // converted becomes true.
  const std::uint64_t size = entry ? entry->size : 0;
  bool same = false;
  if (entry && entry->is_file && size == offered.size()) {
    auto stored = project::read_bytes(store.files, path);
    // A failed read leaves same false, so the answer says converted rather than failing.
    same = stored && *stored == offered;
  }
  added.converted = !same;
  added.large = size > kLargeAssetBytes;
  return added;
}

}  // namespace zazuv::assets
