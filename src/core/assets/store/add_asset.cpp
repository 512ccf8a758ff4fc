/*
 * Takes a picture into the project's assets folder, from bytes in memory or from a file on disk.
 * The disk route checks and reads the file, then hands its bytes to add_asset, which looks for a
 * stored copy, prepares the picture and writes it. The store lock is taken anew for each step that
 * needs the store and is not held while a file is read or a picture prepared, so what one step saw
 * there may have changed by the next.
 */
#include "core/assets/store/add_asset.hpp"

#include "base/fs/outside_path.hpp"

#include <filesystem>

#include "base/hash/hash_hex.hpp"
#include "base/unicode.hpp"
#include "core/assets/image_refusal.hpp"
#include "core/assets/picture/prepare_image.hpp"
#include "core/assets/store/asset_folder.hpp"
#include "core/assets/store/asset_loader.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::assets {
namespace {

// A stored copy of the content, answered as such, or none.
Result<std::optional<AssetAdded>> found_copy(ProjectStore& store, std::string_view hash, std::string_view bytes) {
  auto found = TRY(find_by_hash(store.files, hash));
  if (!found) return std::optional<AssetAdded>();
  std::string path(kAssetsDir);
  path += '/';
  path += found->name;
  // The match so far is by name; check_existing compares the bytes to tell whether the stored copy
  // was converted.
  return std::optional(TRY(check_existing(store, path, bytes)));
}

// The file name as text that can be shown: invalid UTF-8 becomes U+FFFD.
std::string shown_file_name(std::string_view path) {
  return unicode::lossy_utf8(std::filesystem::path(path).filename().string());
}

// A file can vanish between the look at it and the read; that gives the same error as a path that
// was missing from the start.
CoreError read_failure(std::string_view path, IoError io) {
  if (io.kind == IoKind::NotFound) return CoreError::NotFoundPath(std::string(path));
  return error::io_at_path(path, std::move(io));
}

}  // namespace

Result<AssetAdded> add_asset(ProjectHandle& handle, std::string_view name, std::string_view bytes) {
  const std::string hash = project::hash_hex(bytes);
  if (!bytes.empty()) {
    StoreGuard store = project::lock_store_via_handle(handle);
    if (auto copy = TRY(found_copy(*store, hash, bytes))) return std::move(*copy);
  }
  const PreparedImage prepared = TRY(prepare_image(name, bytes, hash));
  StoreGuard store = project::lock_store_via_handle(handle);
  // This lookup and the write share one guard, so another add_asset cannot store the same content
  // in between.
  if (auto copy = TRY(found_copy(*store, hash, bytes))) return std::move(*copy);
  return write_asset_file(*store, prepared);
}

Result<AssetAdded> import_asset_file(ProjectHandle& handle, std::string_view path) {
  FileAccessPtr fs;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    // Taken out under the lock, so the disk work below can go on after the guard is released.
    fs = store->files.fs;
  }
  const std::filesystem::path file = TRY(fsx::outside_path(path));
  auto info = fs->entry_info(file);
  if (!info) return fail(error::io_at_path(path, std::move(info).error()));
  if (!*info) return fail(CoreError::NotFoundPath(std::string(path)));
  if ((*info)->is_dir) return fail(image_refusal(ImageRefusal::folder));
  if (!(*info)->is_file) return fail(error::io_at_path(path, IoError::other("not a regular file")));
  if ((*info)->size > kMaxImageBytes) return fail(image_refusal(ImageRefusal::too_large));
  // The link (if any) is resolved here, so the read itself refuses anything
  // but the regular file just looked at, and never takes more than the cap.
  auto real = canonical_or_none(file);
  if (!real) return fail(CoreError::NotFoundPath(std::string(path)));
  auto bytes = fs->read_regular(*real, kMaxImageBytes);
  if (!bytes) return fail(read_failure(path, std::move(bytes).error()));
  // The file may have grown since its size was looked at, so the bytes actually read are measured
  // too.
  if (bytes->size() > kMaxImageBytes) return fail(image_refusal(ImageRefusal::too_large));
  // The name comes from the path as given, not from a link's target: a link cover.png to scan.png
  // offers cover.png.
  return add_asset(handle, shown_file_name(path), *bytes);
}

Result<std::vector<AssetInfo>> list_project_assets(ProjectHandle& handle) {
  StoreGuard store = project::lock_store_via_handle(handle);
  return list_assets(*store);
}

}  // namespace zazuv::assets
