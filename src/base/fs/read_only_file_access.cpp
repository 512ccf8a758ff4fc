/*
 * Passes each read straight to its posix function and answers each write, lock or watch with one
 * shared error, before any path is looked at. The class adds no state of its own, so no call here
 * depends on an earlier one.
 */
#include "base/fs/read_only_file_access.hpp"

#include "base/fs/posix_ops.hpp"

namespace zazuv {

namespace {

// The bare unexpected converts to an IoResult of any value type, so one helper serves the void,
// lock and watch results alike.
std::unexpected<IoError> refused() {
  return fail_io(IoError::make(IoKind::PermissionDenied, std::string(kReadOnlyText)));
}

}  // namespace

IoResult<std::string> ReadOnlyFileAccess::read(const std::filesystem::path& path) const {
  return posix::read_file(path, kNoLimit);
}

IoResult<std::string> ReadOnlyFileAccess::read_capped(const std::filesystem::path& path,
                                                      std::uint64_t limit) const {
  // One byte past the limit may come back: with limit 10, a 50-byte file gives 11 bytes, which
  // tells the caller it was too long.
  return posix::read_file(path, limit);
}

IoResult<std::string> ReadOnlyFileAccess::read_regular(const std::filesystem::path& path,
                                                       std::uint64_t limit) const {
  return posix::read_regular(path, limit);
}

IoResult<std::vector<DirEntry>> ReadOnlyFileAccess::list_dir(const std::filesystem::path& folder) const {
  return posix::list_dir(folder);
}

IoResult<std::vector<DirEntry>> ReadOnlyFileAccess::list_kinds(const std::filesystem::path& folder) const {
  // Files the listing names as regular skip the stat, so a 500-byte one shows size 0; entries of
  // unknown type are still looked at.
  return posix::list_dir(folder, false);
}

IoResult<std::optional<DirEntry>> ReadOnlyFileAccess::entry_info(const std::filesystem::path& path) const {
  // Follows links, unlike is_link and file_stamp: a link to a folder is reported as a folder, and
  // a dangling one as absent.
  return posix::entry_info(path);
}

IoResult<bool> ReadOnlyFileAccess::is_link(const std::filesystem::path& path) const {
  return posix::is_link(path);
}

IoResult<std::optional<FileStamp>> ReadOnlyFileAccess::file_stamp(const std::filesystem::path& path) const {
  return posix::file_stamp(path);
}

IoResult<void> ReadOnlyFileAccess::write_fresh(const std::filesystem::path&, std::string_view) const {
  return refused();
}
IoResult<void> ReadOnlyFileAccess::rename(const std::filesystem::path&, const std::filesystem::path&) const {
  return refused();
}
IoResult<void> ReadOnlyFileAccess::sync_dir(const std::filesystem::path&) const { return refused(); }
IoResult<void> ReadOnlyFileAccess::create_dir_all(const std::filesystem::path&) const { return refused(); }
IoResult<LockHandle> ReadOnlyFileAccess::lock_file(const std::filesystem::path&, std::chrono::milliseconds) const {
  return refused();
}
IoResult<void> ReadOnlyFileAccess::append_synced(const std::filesystem::path&, std::string_view) const {
  return refused();
}
IoResult<void> ReadOnlyFileAccess::remove_file(const std::filesystem::path&) const { return refused(); }
IoResult<void> ReadOnlyFileAccess::remove_dir(const std::filesystem::path&) const { return refused(); }
IoResult<void> ReadOnlyFileAccess::remove_link(const std::filesystem::path&) const { return refused(); }
// The callback is dropped uncalled, and no watcher thread starts.
IoResult<WatchHandle> ReadOnlyFileAccess::watch(const std::filesystem::path&, WatchCallback) const {
  return refused();
}
// A taken target gives this same refusal, not an error about the existing name.
IoResult<void> ReadOnlyFileAccess::rename_noreplace(const std::filesystem::path&,
                                                    const std::filesystem::path&) const {
  return refused();
}

}  // namespace zazuv
