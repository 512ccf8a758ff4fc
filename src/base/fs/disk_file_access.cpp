#include "base/fs/disk_file_access.hpp"

#include "base/fs/outside_path.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/fs/close_later.hpp"
#include "base/fs/folder_watcher.hpp"
#include "base/fs/posix_ops.hpp"
#include "base/fs/target_locks.hpp"
#include "base/fs/work_aside.hpp"
#include "base/parallel.hpp"

namespace zazuv {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

IoError refusing_tmp() { return IoError::other("refusing a non-regular tmp file"); }

// Creation attempts after the first when a leftover is in the way.
constexpr int kLeftoverRetries = 3;

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail_io(last_error());
  }
  return {};
}

// Writes, flushes and closes; the descriptor is closed on every path.
// `work`, when given, runs between the write and the end of the flush: on
// the aside thread while this one flushes, or, when that thread is busy,
// here after the writeback was started, so that the disk is busy during the
// work. Either way the flush is what makes the bytes durable, and both
// have ended before this returns.
IoResult<void> write_sync_close(int fd, std::string_view bytes, const WhileFlushing* work = nullptr) {
  auto w = write_all(fd, bytes);
  if (w && work != nullptr && *work) {
    fsx::WorkAside aside(*work);
    if (aside.handed()) {
      w = fsync_fd(fd);
      try {
        aside.wait();
      } catch (...) {
        ::close(fd);
        throw;
      }
    } else {
      // Only a head start: a failure here shows again in the flush.
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      try {
        (*work)();
      } catch (...) {
        ::close(fd);
        throw;
      }
      w = fsync_fd(fd);
    }
  } else if (w) {
    w = fsync_fd(fd);
  }
  if (!w) {
    ::close(fd);
    return w;
  }
  if (::close(fd) != 0) return fail_io(last_error());
  return {};
}

// What is in the way of an exclusive create: gone, a leftover regular file
// (removed when it is old), or something we must not touch.
enum class Leftover { Vanished, Removed };

// The system calls would stop reading a path at its first NUL byte.
IoError nul_in_path() { return IoError::make(IoKind::InvalidInput, "a path cannot hold a NUL byte"); }

IoResult<Leftover> clear_leftover(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Leftover::Vanished;
    return fail_io(refusing_tmp());
  }
  if (!S_ISREG(st.st_mode)) return fail_io(refusing_tmp());
  // A young file may be another process's write in flight under this name:
  // removing it would lose that write. Only an old one is a leftover.
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  if (std::chrono::system_clock::now() - written <= file_access::kLeftoverAge) {
    return fail_io(IoError::from_errno(EEXIST));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_io(last_error());
  return Leftover::Removed;
}

}  // namespace

IoResult<std::string> DiskFileAccess::read(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::read_file(path, kNoLimit);
}

IoResult<std::string> DiskFileAccess::read_capped(const std::filesystem::path& path, std::uint64_t limit) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::read_file(path, limit);
}

IoResult<std::string> DiskFileAccess::read_regular(const std::filesystem::path& path, std::uint64_t limit) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::read_regular(path, limit);
}

IoResult<PiecesRead> DiskFileAccess::read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                                         const PieceSink& piece) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::read_regular_pieces(path, start, piece);
}

namespace {

// Creates the file exclusively (an old leftover temporary of that name cleared)
// and checks it is a regular file; the open descriptor.
IoResult<int> open_fresh(const std::filesystem::path& path) {
  int fd = -1;
  for (int retries = 0;; ++retries) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST || retries >= kLeftoverRetries) return fail_io(last_error());
    TRY(clear_leftover(path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const IoError err = last_error();
    ::close(fd);
    return fail_io(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail_io(refusing_tmp());
  }
  return fd;
}

// A file this write made and could not finish goes again: its name is the
// writer's own, so no later write would ever clear it, and a full disk
// would stay full of them.
IoResult<void> removed_on_failure(const std::filesystem::path& path, IoResult<void> written) {
  if (!written) (void)::unlink(path.c_str());
  return written;
}

}  // namespace

IoResult<void> DiskFileAccess::write_fresh(const std::filesystem::path& path, std::string_view bytes) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  const int fd = TRY(open_fresh(path));
  return removed_on_failure(path, write_sync_close(fd, bytes));
}

IoResult<void> DiskFileAccess::write_fresh_while(const std::filesystem::path& path, std::string_view bytes,
                                                 const WhileFlushing& work) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  // The aside thread wakes while the file is made, so that it is running
  // by the time the work is handed over.
  if (work) fsx::expect_work_aside();
  const int fd = TRY(open_fresh(path));
  try {
    return removed_on_failure(path, write_sync_close(fd, bytes, &work));
  } catch (...) {
    (void)::unlink(path.c_str());
    throw;
  }
}

IoResult<void> DiskFileAccess::write_fresh_unflushed(const std::filesystem::path& path, std::string_view bytes) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  const int fd = TRY(open_fresh(path));
  auto w = write_all(fd, bytes);
  if (::close(fd) != 0 && w) w = fail_io(last_error());
  return removed_on_failure(path, std::move(w));
}

IoResult<void> DiskFileAccess::sync_files_on(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_io(last_error());
  const int rc = ::syncfs(fd);
  const IoError err = rc != 0 ? last_error() : IoError{};
  ::close(fd);
  if (rc != 0) return fail_io(err);
  return {};
}

namespace {

IoResult<void> datasync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail_io(last_error());
  IoResult<void> done;
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      done = fail_io(last_error());
      break;
    }
  }
  ::close(fd);
  return done;
}

// Flushes run side by side: the file system then joins them into few
// journal commits, where one after another each waits for its own.
constexpr std::size_t kSyncThreads = 8;
constexpr std::size_t kFilesPerSyncThread = 16;
// From this many files on, a batch is flushed with its whole file system.
constexpr std::size_t kFilesForOneFlush = 64;
// A folder's flush costs more than a small file's, so fewer share a thread.
constexpr std::size_t kFoldersPerSyncThread = 4;

// Runs flush(i) for every i below n, on one thread for every `per` items
// (at most kSyncThreads), the caller's among them.
void flush_side_by_side(std::size_t n, std::size_t per, const std::function<void(std::size_t)>& flush) {
  parallel::for_each_index(n, std::min(kSyncThreads, n / per), flush);
}

}  // namespace

IoResult<void> DiskFileAccess::sync_fresh_files(const std::vector<std::filesystem::path>& paths) const {
  for (const auto& p : paths) {
    if (fsx::holds_nul(p.native())) return std::unexpected(nul_in_path());
  }
  std::vector<std::filesystem::path> apart;
  const std::vector<std::filesystem::path>* each = &paths;
  if (paths.size() >= kFilesForOneFlush) {
    // One flush of the file system writes many small files in a few large
    // requests behind one cache flush, where a flush a file pays a cache
    // flush each. A file on another file system is flushed on its own.
    struct stat first {};
    if (::lstat(paths.front().c_str(), &first) != 0) return fail_io(last_error());
    for (const auto& p : paths) {
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) return fail_io(last_error());
      if (st.st_dev != first.st_dev) apart.push_back(p);
    }
    TRY(sync_files_on(paths.front()));
    each = &apart;
  }
  std::mutex failed_mutex;
  std::optional<IoError> failed;
  flush_side_by_side(each->size(), kFilesPerSyncThread, [&](std::size_t i) {
    if (auto s = datasync_path((*each)[i]); !s) {
      std::lock_guard hold(failed_mutex);
      if (!failed) failed = s.error();
    }
  });
  if (failed) return fail_io(std::move(*failed));
  return {};
}

namespace {

// The regular file at `path`, open for reading, or -1 when there is none.
int hold_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

IoResult<void> DiskFileAccess::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (fsx::holds_nul(from.native()) || fsx::holds_nul(to.native())) return std::unexpected(nul_in_path());
  // The file replaced stays open across the rename and is let go on the
  // closing thread, which then pays for freeing its blocks.
  const int replaced = hold_file(to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const IoError err = last_error();
    if (replaced >= 0) ::close(replaced);
    return fail_io(err);
  }
  fsx::close_later(replaced);
  return {};
}

IoResult<void> DiskFileAccess::sync_dir(const std::filesystem::path& folder) const {
  if (fsx::holds_nul(folder.native())) return std::unexpected(nul_in_path());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_io(last_error());
  auto s = fsync_fd(fd);
  ::close(fd);
  return s;
}

std::vector<IoResult<void>> DiskFileAccess::sync_dirs(const std::vector<std::filesystem::path>& folders) const {
  std::vector<IoResult<void>> synced(folders.size());
  flush_side_by_side(folders.size(), kFoldersPerSyncThread, [&](std::size_t i) { synced[i] = sync_dir(folders[i]); });
  return synced;
}

namespace {

// One lock file of this process: its descriptor, kept open from the first
// take on so that a take costs a flock and a look at the name, and the
// holder in this process, since two takes through one descriptor would both
// be granted.
struct LockSlot {
  std::mutex mutex;
  std::condition_variable freed;
  bool held = false;           // guarded by mutex
  int fd = -1;                 // used by the holder only
  struct stat opened {};       // the file `fd` is open on
};

// The slot of a lock file, made on its first take and kept for the process.
LockSlot& lock_slot(const std::filesystem::path& path) {
  static std::mutex slots_mutex;
  static std::unordered_map<std::string, std::unique_ptr<LockSlot>> slots;
  std::lock_guard hold(slots_mutex);
  std::unique_ptr<LockSlot>& slot = slots[file_access::normal_text(path)];
  if (!slot) slot = std::make_unique<LockSlot>();
  return *slot;
}

class FlockHandle final : public FileLock {
 public:
  explicit FlockHandle(LockSlot& slot) : slot_(slot) {}
  FlockHandle(const FlockHandle&) = delete;
  FlockHandle& operator=(const FlockHandle&) = delete;
  // Let go explicitly rather than by closing: a child forked meanwhile
  // shares the open file until it execs, and would keep a closed lock.
  IoResult<std::uint64_t> read_word() const override {
    unsigned char bytes[8] = {};
    for (;;) {
      const ssize_t got = ::pread(slot_.fd, bytes, sizeof bytes, 0);
      if (got >= 0) break;
      if (errno != EINTR) return fail_io(IoError::from_errno(errno));
    }
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    return word;
  }
  IoResult<void> write_word(std::uint64_t word) const override {
    unsigned char bytes[8];
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(word & 0xff);
      word >>= 8;
    }
    for (;;) {
      const ssize_t put = ::pwrite(slot_.fd, bytes, sizeof bytes, 0);
      if (put == static_cast<ssize_t>(sizeof bytes)) return {};
      if (put >= 0) return fail_io(IoError::make(IoKind::WriteZero, "the lock file took part of its word"));
      if (errno != EINTR) return fail_io(IoError::from_errno(errno));
    }
  }
  ~FlockHandle() override {
    (void)::flock(slot_.fd, LOCK_UN);
    {
      std::lock_guard hold(slot_.mutex);
      slot_.held = false;
    }
    slot_.freed.notify_one();
  }

 private:
  LockSlot& slot_;
};

// Answers that mean the file system keeps no such locks.
bool locks_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// The lock on `fd`, waiting for another holder up to `deadline`: a few
// quick looks first, since a holder keeps it for one write, then longer
// naps. 0, or the errno of the failure (EWOULDBLOCK once the time is up).
int flock_until(int fd, std::chrono::steady_clock::time_point deadline) {
  std::chrono::microseconds nap{20};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return err;
    if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(nap);
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(2));
  }
}

void close_slot_file(LockSlot& slot) {
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
}

// The slot's lock file opened on what the name now holds; errno or 0.
int open_slot_file(LockSlot& slot, const std::filesystem::path& path) {
  // Open for writing: a file system that lends its locks to a server
  // grants an exclusive one only on a file open for writing.
  slot.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (slot.fd < 0) return errno;
  if (::fstat(slot.fd, &slot.opened) != 0) {
    const int err = errno;
    close_slot_file(slot);
    return err;
  }
  return 0;
}

bool names_opened_file(const LockSlot& slot, const std::filesystem::path& path) {
  struct stat named {};
  return ::stat(path.c_str(), &named) == 0 && named.st_dev == slot.opened.st_dev && named.st_ino == slot.opened.st_ino;
}

IoError lock_busy() { return IoError::make(IoKind::ResourceBusy, "the lock is held by another program"); }

// With the slot held in this process: the file lock, or the errno.
int flock_slot(LockSlot& slot, const std::filesystem::path& path, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (slot.fd < 0) {
      if (const int err = open_slot_file(slot, path); err != 0) return err;
    }
    const int err = flock_until(slot.fd, deadline);
    if (err != 0) {
      if (err != EWOULDBLOCK) close_slot_file(slot);
      return err;
    }
    if (names_opened_file(slot, path)) return 0;
    // The file was removed or replaced since it was opened: its lock guards
    // nothing any longer, so the name's present file is locked instead.
    (void)::flock(slot.fd, LOCK_UN);
    close_slot_file(slot);
  }
}

}  // namespace

IoResult<LockHandle> DiskFileAccess::lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  LockSlot& slot = lock_slot(path);
  {
    std::unique_lock hold(slot.mutex);
    if (!slot.freed.wait_until(hold, deadline, [&] { return !slot.held; })) return fail_io(lock_busy());
    slot.held = true;
  }
  const int err = flock_slot(slot, path, deadline);
  if (err == 0) return LockHandle(std::make_unique<FlockHandle>(slot));
  {
    std::lock_guard hold(slot.mutex);
    slot.held = false;
  }
  slot.freed.notify_one();
  if (err == EWOULDBLOCK) return fail_io(lock_busy());
  if (locks_unsupported(err)) return fail_io(IoError::make(IoKind::Unsupported, IoError::from_errno(err).text));
  return fail_io(IoError::from_errno(err));
}

IoResult<void> DiskFileAccess::create_dir_all(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  // Mostly the parent is there: one call then does it. Anything else takes
  // the walk from the top, which gives every other answer.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  std::filesystem::path sofar;
  int last_err = 0;
  for (const auto& part : path) {
    sofar /= part;
    if (part == sofar.root_path() || part.empty()) continue;
    if (::mkdir(sofar.c_str(), 0777) == 0) {
      last_err = 0;
      continue;
    }
    last_err = errno;
    struct stat st {};
    if (last_err == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      last_err = 0;
      continue;
    }
    // A file in the way of a parent shows as the next step's ENOTDIR.
    if (last_err != EEXIST) return fail_io(IoError::from_errno(last_err));
  }
  if (last_err != 0) return fail_io(IoError::from_errno(last_err));
  return {};
}

IoResult<void> DiskFileAccess::append_synced(const std::filesystem::path& path, std::string_view bytes) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail_io(last_error());
  return write_sync_close(fd, bytes);
}

IoResult<std::vector<DirEntry>> DiskFileAccess::list_dir(const std::filesystem::path& folder) const {
  if (fsx::holds_nul(folder.native())) return std::unexpected(nul_in_path());
  return posix::list_dir(folder);
}

IoResult<std::vector<DirEntry>> DiskFileAccess::list_kinds(const std::filesystem::path& folder) const {
  if (fsx::holds_nul(folder.native())) return std::unexpected(nul_in_path());
  return posix::list_dir(folder, false);
}

IoResult<void> DiskFileAccess::remove_file(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  if (::unlink(path.c_str()) != 0) return fail_io(last_error());
  return {};
}

IoResult<void> DiskFileAccess::remove_dir(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  if (::rmdir(path.c_str()) != 0) return fail_io(last_error());
  return {};
}

IoResult<std::optional<DirEntry>> DiskFileAccess::entry_info(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::entry_info(path);
}

IoResult<bool> DiskFileAccess::is_link(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::is_link(path);
}
IoResult<std::optional<FileStamp>> DiskFileAccess::file_stamp(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::file_stamp(path);
}
IoResult<std::optional<bool>> DiskFileAccess::link_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path) const {
  if (fsx::holds_nul(root.native()) || fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  return posix::link_below(root, path);
}

IoResult<void> DiskFileAccess::remove_link(const std::filesystem::path& path) const {
  if (fsx::holds_nul(path.native())) return std::unexpected(nul_in_path());
  const bool link = TRY(is_link(path));
  if (!link) return fail_io(IoError::other("not a link"));
  if (::unlink(path.c_str()) == 0) return {};
  const IoError first = last_error();
  if (::rmdir(path.c_str()) == 0) return {};
  return fail_io(first);
}

IoResult<WatchHandle> DiskFileAccess::watch(const std::filesystem::path& folder, WatchCallback callback) const {
  if (fsx::holds_nul(folder.native())) return std::unexpected(nul_in_path());
  auto w = FolderWatcher::start(folder, std::move(callback));
  if (!w) return fail_io(std::move(w).error());
  return WatchHandle(std::move(*w));
}

IoResult<void> DiskFileAccess::rename_noreplace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) const {
  if (fsx::holds_nul(from.native()) || fsx::holds_nul(to.native())) return std::unexpected(nul_in_path());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  // Some file systems (and old kernels) know no renameat2 flags.
  if (err != EINVAL && err != ENOSYS) return fail_io(IoError::from_errno(err));
  auto linked = posix::rename_by_link(from, to);
  // A folder cannot be hard-linked: then the first answer stands.
  if (!linked && linked.error().os_code == EPERM) return fail_io(IoError::from_errno(err));
  return linked;
}

}  // namespace zazuv
