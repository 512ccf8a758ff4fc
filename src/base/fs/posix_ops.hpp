#pragma once
// The POSIX steps behind DiskFileAccess that are worth reaching on their
// own: ReadOnlyFileAccess reads through them, and tests drive the paths the
// disk rarely takes (a file swapped during a read, a file system without
// renameat2).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"

namespace zazuv::posix {

IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit);
// Reads a regular file, refusing anything else ("not a regular file") by a
// look at the open descriptor; `after_open` runs between the open and that
// look (tests replace the file there).
IoResult<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                   const std::function<void()>& after_open = {});
// FileAccess::read_regular_pieces on the disk: one open that never follows
// a link nor waits for a pipe's writer, one look at the open descriptor.
IoResult<PiecesRead> read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                         const PieceSink& piece);
// With stat_files false, a regular file that the listing names as one is
// not looked at: its size is 0 and its time none.
IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder, bool stat_files = true);
IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& path);
IoResult<bool> is_link(const std::filesystem::path& path);
// Whether a part of `path` below `root` is a link, from the path the system
// itself resolved when it opened `path` (one walk of the path): absent when
// either cannot be opened or the system does not tell its resolved path.
IoResult<std::optional<bool>> link_below(const std::filesystem::path& root, const std::filesystem::path& path);
// lstat's stamp of a regular file; absent for anything else or nothing.
IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path);
// A no-replace move for file systems that refuse renameat2: a hard link at
// the target (which fails when the target is taken), then the source removed.
IoResult<void> rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// The text of a file name as UTF-8; invalid sequences become U+FFFD.
std::string lossy_name(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace zazuv::posix
