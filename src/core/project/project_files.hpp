#pragma once
// The open project's file layer. Every read or write of a file inside the
// project folder goes through it, named by a project-relative path with '/'
// separators. The layer keeps such paths inside the folder, calls one
// FileAccess operation, turns failures into CoreError, remembers for a few
// seconds what the program itself changed (so the folder watcher can tell
// those changes from outside ones), counts changes, tells an optional
// observer which paths changed, and can show paths and errors redacted.
//
// ProjectFiles lives in the ProjectStore and is used under its lock; the
// counters and the hook are shared.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"

namespace zazuv {

enum class OwnChangeKind : std::uint8_t { Written, Present, Removed };

// What the program itself did at a path.
struct OwnChange {
  OwnChangeKind kind = OwnChangeKind::Present;
  std::string hash;  // Written: the content hash of the bytes written

  static OwnChange Written(std::string hash) { return {OwnChangeKind::Written, std::move(hash)}; }
  // Something now exists there: a folder made, a folder or large file moved.
  static OwnChange Present() { return {OwnChangeKind::Present, {}}; }
  // The path was removed or moved away.
  static OwnChange Removed() { return {OwnChangeKind::Removed, {}}; }
  bool operator==(const OwnChange&) const = default;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

struct OwnChangeNote {
  std::filesystem::path path;  // absolute
  OwnChange change;
  MonotonicTime at;
};

struct OwnChangeTable {
  std::vector<OwnChangeNote> notes;
  // The latest `at` among the notes dropped so far for being too old.
  std::optional<MonotonicTime> last_expiry;
};

// An observer of the layer's changes. It is told the project-relative paths
// an operation changed, after the change is complete. It must not fail; one
// that throws is dropped.
class DiskHook {
 public:
  virtual ~DiskHook() = default;
  virtual void paths_changed(const std::vector<std::string>& rel_paths) = 0;
};

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct ProjectFiles {
  std::filesystem::path root;  // the project folder, absolute
  OwnChangeTable own_changes;
  FileAccessPtr fs;
  // Raised after every successful file write, file removal, link removal
  // and move (and by the watch handling for each outside change it takes).
  SharedCounter change_counter;
  // Raised just before and just after every folder removal and move,
  // success or not: odd exactly while one runs.
  SharedCounter folder_op_counter;
  std::shared_ptr<DiskHook> disk_hook;
  bool in_sync_folder = false;
  bool redact = false;
  bool first_sync_pending = false;
  bool hook_dropped = false;
  // Takes of the write lock now held by this process (lock_writes), and
  // whether the lock's absence was told once already.
  std::uint32_t write_lock_depth = 0;
  bool write_lock_warned = false;
  // The binder stamp: a word in the write lock's file that every program
  // changes, under the lock, after it moved, made or removed something in
  // the project's folders. `binder_stamp` is the last one this process
  // read or wrote; `binder_behind` says a take of the lock found another
  // program's, so the index may name paths that are no longer there, until
  // a walk of the folder made under the lock; `binder_changed` says this
  // process changed the folders while holding the lock, so that it leaves a
  // new stamp when it lets go.
  std::uint64_t binder_stamp = 0;
  bool binder_behind = false;
  bool binder_changed = false;
  // The clock of the own-change notes; tests put their own in its place.
  std::function<MonotonicTime()> clock;
};

namespace project {

// How long an own-change note counts.
inline constexpr std::chrono::seconds kOwnChangeLife{5};
// Moved files up to this size are read to note their content hash.
inline constexpr std::uint64_t kMoveHashLimit = 1u << 20;

// The file whose lock every program writing to the project takes around a
// write that compares first. In a folder the history and the project's own
// ignore list leave out, and the folder watcher and readers never look at.
inline constexpr std::string_view kWriteLockFile = ".zazuv/local/write.lock";
// How long a write waits for another program's write to finish before it
// answers busy; a holder keeps the lock for one write.
inline constexpr std::chrono::seconds kWriteLockWait{5};

// An empty table, both counters at 0, no hook, all flags clear.
ProjectFiles new_files(std::filesystem::path root, FileAccessPtr fs);

// --- paths ----------------------------------------------------------------

// The relative path joined onto the root after checking every '/'-piece
// with the strict plain-component test; the empty path is the root.
// Refused: Invalid "unsafe project path {display_path}".
Result<std::filesystem::path> resolve_path(const ProjectFiles& files, std::string_view rel);
// resolve_path, and no existing entry on the way below the root may be a
// symbolic link, so a write cannot reach outside the project through one.
// With `entry_may_be_link` the final entry itself may be a link (removing or
// moving a link never follows it).
Result<std::filesystem::path> resolve_write_path(const ProjectFiles& files, std::string_view rel,
                                                 bool entry_may_be_link = false);
// Whether `abs`, a path at or below the root, resolves through a link to
// somewhere outside the resolved root. Links that stay inside are fine; a
// path whose link target is missing does not lead anywhere and is not
// outside. Readers treat a path that leads outside like a missing one, so
// that a project from elsewhere cannot make the program read (and export,
// copy or list) the writer's own files through a link.
Result<bool> leads_outside(const ProjectFiles& files, const std::filesystem::path& abs);
// The same test for any root, through any file access.
Result<bool> leads_outside(const FileAccess& fs, const std::filesystem::path& root, const std::filesystem::path& abs);
// The same join without any check, for paths the program built itself.
std::filesystem::path join_unchecked(const ProjectFiles& files, std::string_view rel);

// Folders nested deeper than this below the project root are not walked:
// each level costs the walks of the tree (and what is built from it) a
// level of recursion.
inline constexpr std::size_t kMaxFolderDepth = 1024;
// Whether the walks of the tree go into the folder at rel: no deeper than
// kMaxFolderDepth, and with a path short enough that every entry in it can
// be named to the system (PATH_MAX).
bool within_depth(const ProjectFiles& files, std::string_view rel);
CoreError format_error(const ProjectFiles& files, std::string_view rel, std::string reason);

// --- redaction ------------------------------------------------------------

// The relative path, or its flat_path_key when redaction is on.
std::string display_path(const ProjectFiles& files, std::string_view rel);
// The error's message, or only its kind label when redaction is on.
std::string error_text(const ProjectFiles& files, const CoreError& err);
// Top-level folder and well-known file names kept, other pieces "…", an
// extension kept, then "#" and 8 hex digits of a per-process keyed hash.
std::string flat_path_key(std::string_view rel);

// --- own changes and the hook ---------------------------------------------

void note_own_change(ProjectFiles& files, const std::filesystem::path& abs, OwnChange change);
// note_own_change for each pair in turn, in one pass over the table.
void note_own_changes(ProjectFiles& files, std::vector<std::pair<std::filesystem::path, OwnChange>> changes);
// True when the program itself made the latest change at `abs` within the
// last 5 seconds and the path still shows it.
bool is_own_change(ProjectFiles& files, const std::filesystem::path& abs);
void notify_disk_hook(ProjectFiles& files, const std::vector<std::string>& rel_paths);

// --- reads ----------------------------------------------------------------

Result<std::string> read_bytes(const ProjectFiles& files, std::string_view rel);
// Absent when the file is missing; Busy when another program holds it.
Result<std::optional<std::string>> read_optional(const ProjectFiles& files, std::string_view rel);
// A regular file's bytes in pieces (FileAccess::read_regular_pieces): no
// caller holds the file whole. Absent when the file is missing; Busy when
// another program holds it.
Result<std::optional<PiecesRead>> read_regular_pieces(const ProjectFiles& files, std::string_view rel,
                                                      const PiecesStart& start, const PieceSink& piece);
Result<std::optional<DirEntry>> stat(const ProjectFiles& files, std::string_view rel);
Result<bool> is_link(const ProjectFiles& files, std::string_view rel);
Result<std::vector<DirEntry>> list_dir(const ProjectFiles& files, std::string_view rel);
// The entries by name and kind; a regular file's size and time may be missing.
Result<std::vector<DirEntry>> list_kinds(const ProjectFiles& files, std::string_view rel);
// Folders' list_kinds answers, by project-relative path, kept by one walk of
// the project for the next one of the same open.
using FolderListings = std::unordered_map<std::string, std::vector<DirEntry>>;
Result<std::vector<std::string>> list_dir_names(const ProjectFiles& files, std::string_view rel);

// --- writes ---------------------------------------------------------------

// Held by a write that compares the disk with what its caller read, from
// the read to the rename (or the conflict copy): every program writing to
// the project, the desktop program and scripts alike, takes the same lock,
// so two writes from one base cannot both pass the compare. A take while
// this process holds it already shares the outer one. Let go when the last
// one is destroyed, on every path.
class WriteLock {
 public:
  WriteLock(WriteLock&& other) noexcept : files_(std::exchange(other.files_, nullptr)), held_(std::move(other.held_)) {}
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  WriteLock& operator=(WriteLock&&) = delete;
  ~WriteLock();
  // Whether other programs are kept out (false where the file system keeps
  // no locks, or for a nested take).
  bool guards() const { return held_ != nullptr; }

 private:
  friend Result<WriteLock> lock_writes(ProjectFiles& files, std::string_view guarded);
  WriteLock(ProjectFiles* files, LockHandle held) : files_(files), held_(std::move(held)) {}

  ProjectFiles* files_;
  LockHandle held_;
};

// The write lock for a write of `guarded` (project-relative). Another
// program's write is waited for up to kWriteLockWait, then Busy naming
// `guarded`. Where no lock can be had (a file system without locks, a folder
// that cannot hold the lock file) the write goes on guarded only within this
// process, with one warning per project.
Result<WriteLock> lock_writes(ProjectFiles& files, std::string_view guarded);
// The binder stamp in the write lock's file, read without the lock: none
// when it cannot be read (no such file yet counts as 0).
std::optional<std::uint64_t> peek_binder_stamp(const ProjectFiles& files);
// Marks that this process moved, made or removed an entry of the project's
// folders: the stamp is changed when the write lock is let go, at once
// (taking it) when it is not held.
void note_binder_change(ProjectFiles& files, std::string_view rel);
// The lock on the lock file at `abs` (see FileAccess::lock_file), its
// folder made first when it is missing. For the write lock and the other
// locks beside it in the project's local folder.
IoResult<LockHandle> take_lock_file(const FileAccess& fs, const std::filesystem::path& abs,
                                    std::chrono::milliseconds wait);

Result<void> create_dir_all(ProjectFiles& files, std::string_view rel);
// create_dir_all for many folders, in order, each folder on the way looked
// at once; the first failure stops it.
Result<void> create_dirs(ProjectFiles& files, const std::vector<std::string>& rels);
// create_dir_all, then the parent of every folder that was missing flushed.
Result<void> create_dir_all_synced(ProjectFiles& files, std::string_view rel);
Result<void> remove_file(ProjectFiles& files, std::string_view rel);
Result<void> remove_link(ProjectFiles& files, std::string_view rel);
Result<void> remove_dir(ProjectFiles& files, std::string_view rel);
Result<void> write_file(ProjectFiles& files, std::string_view rel, std::string_view bytes);
// write_file with `work` run while the new bytes go to the disk, before they
// replace the file: it has run when this succeeds. For work on the bytes
// whose result is kept only once the write is through.
Result<void> write_file(ProjectFiles& files, std::string_view rel, std::string_view bytes, const WhileFlushing& work);
// write_file for many files at once, with one flush of the file system and
// one of each folder: each result answers the file at its index.
std::vector<Result<void>> write_files(ProjectFiles& files,
                                      const std::vector<std::pair<std::string, std::string>>& writes);
// For the statistics log only: neither noted nor counted.
Result<void> write_file_quiet(ProjectFiles& files, std::string_view rel, std::string_view bytes);
// A replacing move with the busy retry. The hook hears of a moved folder's
// contents, old and new path of each entry, in one call.
Result<void> move_path(ProjectFiles& files, std::string_view from, std::string_view to);
// The same move, but it never replaces: a target that exists fails with
// AlreadyExists. For moves to a name picked as free, where a file that
// appeared there meanwhile must survive.
Result<void> move_path_new(ProjectFiles& files, std::string_view from, std::string_view to);
// An atomic write of a file that must not exist yet: written beside it, then
// moved in without replacing (AlreadyExists when something appeared there).
Result<void> write_new_file(ProjectFiles& files, std::string_view rel, std::string_view bytes);
// The same, with `work` run while the new bytes are flushed, before the move
// (not at all when they could not be written). When this fails after the
// work, the file may or may not be at `rel`: a caller that applied it in the
// work must read the folder again.
Result<void> write_new_file(ProjectFiles& files, std::string_view rel, std::string_view bytes,
                            const WhileFlushing& work);

}  // namespace project

namespace watch {

// True for a path the watch handling never looks at: outside the root or
// the root itself, below ".zazuv" or ".git", or a ".zazuv-tmp" name or
// inside a folder of such a name.
bool is_ignored_path(const std::filesystem::path& root, const std::filesystem::path& abs);

}  // namespace watch

}  // namespace zazuv
