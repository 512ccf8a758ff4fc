#pragma once
// FileAccess on the real disk, through POSIX calls. It carries no state
// but the lock files it keeps open for the process.

#include "base/fs/file_access.hpp"

namespace zazuv {

class DiskFileAccess final : public FileAccess {
 public:
  IoResult<std::string> read(const std::filesystem::path& path) const override;
  IoResult<std::string> read_capped(const std::filesystem::path& path, std::uint64_t limit) const override;
  // Refuses anything but a regular file, and a file replaced or changed
  // between the look and the open.
  IoResult<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) const override;
  IoResult<PiecesRead> read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                           const PieceSink& piece) const override;
  IoResult<void> write_fresh(const std::filesystem::path& path, std::string_view bytes) const override;
  IoResult<void> write_fresh_unflushed(const std::filesystem::path& path, std::string_view bytes) const override;
  IoResult<void> write_fresh_while(const std::filesystem::path& path, std::string_view bytes,
                                   const WhileFlushing& work) const override;
  IoResult<void> sync_files_on(const std::filesystem::path& path) const override;
  IoResult<void> sync_fresh_files(const std::vector<std::filesystem::path>& paths) const override;
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  IoResult<void> sync_dir(const std::filesystem::path& folder) const override;
  // Many folders are flushed side by side, so that the file system joins
  // their flushes, and nothing else written to the disk is waited for.
  std::vector<IoResult<void>> sync_dirs(const std::vector<std::filesystem::path>& folders) const override;
  // flock on the file, kept open for the process after the first take;
  // the lock is taken again should the name come to point at another file
  // meanwhile (removed and made anew).
  IoResult<LockHandle> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) const override;
  IoResult<void> create_dir_all(const std::filesystem::path& path) const override;
  IoResult<void> append_synced(const std::filesystem::path& path, std::string_view bytes) const override;
  IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder) const override;
  IoResult<std::vector<DirEntry>> list_kinds(const std::filesystem::path& folder) const override;
  IoResult<void> remove_file(const std::filesystem::path& path) const override;
  IoResult<void> remove_dir(const std::filesystem::path& path) const override;
  IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& path) const override;
  IoResult<bool> is_link(const std::filesystem::path& path) const override;
  IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) const override;
  IoResult<std::optional<bool>> link_below(const std::filesystem::path& root,
                                           const std::filesystem::path& path) const override;
  bool reads_ahead_ok() const override { return true; }
  IoResult<void> remove_link(const std::filesystem::path& path) const override;
  IoResult<WatchHandle> watch(const std::filesystem::path& folder, WatchCallback callback) const override;
  IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) const override;
};

}  // namespace zazuv
