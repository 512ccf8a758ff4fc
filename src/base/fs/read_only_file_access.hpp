#pragma once
// FileAccess for a reader that must never change the folder: the reads are
// those of the disk, and every write-side operation (and watch) fails with
// PermissionDenied "zazuv-mcp is read-only"; so does taking a file lock.

#include "base/fs/file_access.hpp"

namespace zazuv {

inline constexpr std::string_view kReadOnlyText = "zazuv-mcp is read-only";

class ReadOnlyFileAccess final : public FileAccess {
 public:
  IoResult<std::string> read(const std::filesystem::path& path) const override;
  IoResult<std::string> read_capped(const std::filesystem::path& path, std::uint64_t limit) const override;
  IoResult<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) const override;
  IoResult<void> write_fresh(const std::filesystem::path& path, std::string_view bytes) const override;
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  IoResult<void> sync_dir(const std::filesystem::path& folder) const override;
  IoResult<void> create_dir_all(const std::filesystem::path& path) const override;
  // A reader takes no lock, and would make the lock file by taking one.
  IoResult<LockHandle> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) const override;
  IoResult<void> append_synced(const std::filesystem::path& path, std::string_view bytes) const override;
  IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder) const override;
  IoResult<std::vector<DirEntry>> list_kinds(const std::filesystem::path& folder) const override;
  IoResult<void> remove_file(const std::filesystem::path& path) const override;
  IoResult<void> remove_dir(const std::filesystem::path& path) const override;
  IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& path) const override;
  IoResult<bool> is_link(const std::filesystem::path& path) const override;
  IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) const override;
  bool reads_ahead_ok() const override { return true; }
  IoResult<void> remove_link(const std::filesystem::path& path) const override;
  IoResult<WatchHandle> watch(const std::filesystem::path& folder, WatchCallback callback) const override;
  IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) const override;
};

}  // namespace zazuv
