#pragma once
// The one interface through which the core reads and writes files.
//
// Implementations supply the primitives, which report the system's I/O error
// unchanged (apart from a few texts of our own). The composites at the end
// are fixed here and built only from the primitives, so every writer gets the
// same guarantees: a replaced file is never seen half-written, and a file
// briefly held by another program is retried for a short, fixed time.
//
// A FileAccess is immutable and thread-safe; it is shared as
// std::shared_ptr<const FileAccess> and used from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/watch_event.hpp"

namespace zazuv {

// One row of a folder listing, also the answer of entry_info.
struct DirEntry {
  std::string name;
  std::uint64_t size = 0;  // 0 for a folder
  std::optional<std::filesystem::file_time_type> modified;
  bool is_dir = false;   // a folder that is not a link
  bool is_file = false;  // a regular file that is not a link

  bool operator==(const DirEntry&) const = default;
};

// What tells one version of a regular file's bytes from another without
// reading them: a rewrite in place changes the size or a time, a
// replacement the inode. Times in nanoseconds since the epoch.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// Passed as the limit of read_capped and read_regular: no cap at all.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// An advisory lock that other processes taking the same lock respect. It is
// let go when the handle is destroyed, whatever way the holder leaves.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // A word the holders keep in the locked file for one another: what the
  // last holder left there (0 for a file that holds none yet). Unsupported
  // where the lock keeps no file open.
  virtual IoResult<std::uint64_t> read_word() const;
  virtual IoResult<void> write_word(std::uint64_t word) const;
};

using LockHandle = std::unique_ptr<FileLock>;

// How a read in pieces (FileAccess::read_regular_pieces) ended.
enum class PiecesRead : std::uint8_t {
  read,         // every byte handed over
  stopped,      // the size was enough: nothing read
  not_regular,  // a link, folder, pipe, socket or device: never read
};
// Told the size of the open file before any byte is read; false stops there.
using PiecesStart = std::function<bool(std::uint64_t size)>;
// Handed each piece in order.
using PieceSink = std::function<void(std::string_view piece)>;

// Asked before every rename attempt; false stops the retrying early.
using ContinueTest = std::function<bool()>;

// Work a writer runs while its new bytes are on their way to the disk.
using WhileFlushing = std::function<void()>;

class FileAccess {
 public:
  virtual ~FileAccess() = default;

  // --- primitives ---------------------------------------------------------

  // The whole file.
  virtual IoResult<std::string> read(const std::filesystem::path& path) const = 0;
  // At most limit + 1 bytes: more than limit means the file is too large.
  virtual IoResult<std::string> read_capped(const std::filesystem::path& path,
                                            std::uint64_t limit) const = 0;
  // Like read_capped, only for a regular file. This plain form checks with
  // is_link and entry_info first; an implementation may be stricter.
  virtual IoResult<std::string> read_regular(const std::filesystem::path& path,
                                             std::uint64_t limit) const;
  // A regular file's bytes in pieces, so that no caller holds a large file
  // whole: `start` hears the size first, then `piece` each piece in order.
  // Anything else is answered not_regular, never opened for reading; a
  // missing file fails NotFound. This plain form reads with read_regular
  // and hands the bytes over as one piece.
  virtual IoResult<PiecesRead> read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                                   const PieceSink& piece) const;
  // Creates the file exclusively, writes all bytes, flushes them, closes.
  // A file it made and could not finish is removed again.
  virtual IoResult<void> write_fresh(const std::filesystem::path& path,
                                     std::string_view bytes) const = 0;
  // One move that replaces an existing target.
  virtual IoResult<void> rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) const = 0;
  // Makes the folder's entries durable.
  virtual IoResult<void> sync_dir(const std::filesystem::path& folder) const = 0;
  // The folder and any missing parents; an existing folder is success.
  virtual IoResult<void> create_dir_all(const std::filesystem::path& path) const = 0;
  // Appends all bytes (creating the file when missing) and flushes them.
  virtual IoResult<void> append_synced(const std::filesystem::path& path,
                                       std::string_view bytes) const = 0;
  // The folder's entries sorted by name in plain byte order.
  virtual IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& folder) const = 0;
  // The same entries, where a regular file may come without its size and
  // time (0 and none): for walks that need names and kinds only.
  virtual IoResult<std::vector<DirEntry>> list_kinds(const std::filesystem::path& folder) const {
    return list_dir(folder);
  }
  virtual IoResult<void> remove_file(const std::filesystem::path& path) const = 0;
  // Removes one empty folder.
  virtual IoResult<void> remove_dir(const std::filesystem::path& path) const = 0;
  // The entry at the path with links followed; absent when nothing is there
  // (also for a link whose target is missing).
  virtual IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& path) const = 0;
  // True for a symbolic link; a missing path is no link.
  virtual IoResult<bool> is_link(const std::filesystem::path& path) const = 0;
  // Removes a link (fails with "not a link" for anything else).
  virtual IoResult<void> remove_link(const std::filesystem::path& path) const = 0;
  // Watches the folder and every subfolder; the callback gets debounced
  // batches on the watcher's own thread until the handle is released.
  virtual IoResult<WatchHandle> watch(const std::filesystem::path& folder,
                                      WatchCallback callback) const = 0;
  // The stamp of a regular file that is not a link; absent for anything
  // else. This plain form knows none: a reader that keeps what it read
  // between calls then reads every time.
  virtual IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) const;
  // Whether a part of `path` below `root` (itself included) is a link, told
  // at the cost of one look however deep the path; absent when this form
  // cannot tell so (nothing there, or no such look here): the caller then
  // asks is_link of each part.
  virtual IoResult<std::optional<bool>> link_below(const std::filesystem::path& /*root*/,
                                                   const std::filesystem::path& /*path*/) const {
    return std::optional<bool>{};
  }
  // The waits between rename attempts on a busy file: 50, 100, 150, 200 ms.
  virtual std::vector<std::chrono::milliseconds> retry_delays() const;
  // True when reads may run ahead of the caller on other threads and in any
  // order: what a call answers never depends on which calls came before.
  // Doubles that count calls or step in between keep the default.
  virtual bool reads_ahead_ok() const { return false; }

  // write_fresh without the flush, for a batch that flushes once with
  // sync_files_on. The plain form flushes each file anyway.
  virtual IoResult<void> write_fresh_unflushed(const std::filesystem::path& path, std::string_view bytes) const {
    return write_fresh(path, bytes);
  }
  // Makes durable every file written so far on the file system that holds
  // `path`. The plain form has nothing to do: its unflushed writes flushed.
  virtual IoResult<void> sync_files_on(const std::filesystem::path& /*path*/) const { return {}; }
  // write_fresh that runs `work` once the bytes are written and before it
  // returns (not at all when they could not be written). The disk runs the
  // work on a thread of its own during the flush, so the two overlap; the
  // plain form runs the work after its write_fresh. An empty `work` is none.
  virtual IoResult<void> write_fresh_while(const std::filesystem::path& path, std::string_view bytes,
                                           const WhileFlushing& work) const;
  // Makes the entries of every folder durable, as sync_dir on each does;
  // each result answers the folder at its index. This plain form calls
  // sync_dir on each in turn.
  virtual std::vector<IoResult<void>> sync_dirs(const std::vector<std::filesystem::path>& folders) const;
  // Makes durable the files just written with write_fresh_unflushed at
  // `paths` (never empty). This form flushes the whole file system that
  // holds the first; the disk flushes a few files one by one, side by side,
  // so that a small batch does not wait for everything else other programs
  // have written, and many with one flush of their file system.
  virtual IoResult<void> sync_fresh_files(const std::vector<std::filesystem::path>& paths) const {
    return sync_files_on(paths.front());
  }
  // An exclusive lock on the file at `path` (made when missing; its folder
  // must exist), for as long as the handle lives. Another holder is waited
  // for up to `wait`, then ResourceBusy. A file system that keeps no locks
  // answers Unsupported, and so does this plain form, which keeps none.
  virtual IoResult<LockHandle> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) const;

  // --- composites ---------------------------------------------------------

  // Writes a temporary sibling of its own (file_access::temp_sibling) with
  // write_fresh and renames it over the path.
  Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) const;
  // write_atomic with the temporary written by write_fresh_while: `work` has
  // run when this succeeds.
  Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                            const WhileFlushing& work) const;
  Result<void> write_text_atomic(const std::filesystem::path& path, std::string_view text) const;
  // write_atomic for many files with the same guarantee (each target is
  // its old or its complete new content, durable when this returns), but
  // one flush of the file system and one of each folder instead of two per
  // file. Each result answers the file at its index; a failed temporary
  // write leaves its target as it was.
  std::vector<Result<void>> write_atomic_batch(
      const std::vector<std::pair<std::filesystem::path, std::string_view>>& writes) const;
  // rename_retrying with a continue test that always says yes.
  Result<void> rename_with_retry(const std::filesystem::path& from,
                                 const std::filesystem::path& to) const;
  // Up to five rename attempts while the file is busy; false when the
  // continue test stopped it before the move.
  Result<bool> rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                               const ContinueTest& keep_going) const;

  // --- beyond the twenty ----------------------------------------------------

  // One move that never replaces: fails with AlreadyExists when the target
  // is taken. For moves, trash and kept copies, where losing a file that
  // appeared meanwhile at the target would be data loss.
  virtual IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) const = 0;
};

using FileAccessPtr = std::shared_ptr<const FileAccess>;

namespace file_access {

inline constexpr std::string_view kTempSuffix = ".zazuv-tmp";

// A fresh temporary sibling of a target: the path's own text, a dot, 16
// random hexadecimal digits and ".zazuv-tmp" ("chapter.md.3f09c1d2a4b5e6f7.zazuv-tmp").
// Every write takes a name of its own, so writers in other processes never
// meet on one temporary file.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Where write_temp wrote, or the last name it tried, with the outcome.
struct TempWrite {
  std::filesystem::path path;
  IoResult<void> written;
};
// Runs `write` (write_fresh or one of its forms) on a fresh temporary
// sibling of `target`; a name that turns out taken is given up for another,
// a few times.
TempWrite write_temp(const std::filesystem::path& target,
                     const std::function<IoResult<void>(const std::filesystem::path&)>& write);

// A temporary file is taken for the leftover of a writer that died only when
// it has not been written for this long; a younger one may be another
// process's write in flight.
inline constexpr std::chrono::seconds kLeftoverAge{60};
// Readers of project folders skip such names: they are another write in
// flight or one that failed.
bool is_temp_name(std::string_view name);

}  // namespace file_access

}  // namespace zazuv
