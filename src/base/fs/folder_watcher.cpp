#include "base/fs/folder_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace zazuv {

namespace {

// Why a folder below the root gets no watch without a failure: it went
// away, a link stands in its place, or its path is longer than the system
// takes (PATH_MAX), so that nothing in it can be named to be read either.
bool needs_no_watch(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

using Clock = std::chrono::steady_clock;
namespace sfs = std::filesystem;

// How many threads place the first watches, this one included.
constexpr std::size_t kSetupThreads = 4;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_EXCL_UNLINK;

std::string watch_failure(const sfs::path& dir, int err) {
  if (err == ENOSPC) {
    return fmt::format("cannot watch {}: the system limit of watched folders is reached", dir.string());
  }
  return fmt::format("cannot watch {}: {}", dir.string(), std::strerror(err));
}

bool is_under(const sfs::path& p, const sfs::path& dir) {
  const auto& s = p.native();
  const auto& d = dir.native();
  return s == d || (s.size() > d.size() && s.starts_with(d) && s[d.size()] == '/');
}

// Whether an entry is a folder. A type test that fails (and not because
// the entry went away) sets `err`: the entry may be a folder left unwatched.
bool is_dir_entry(int dfd, const struct dirent* de, int& err) {
  if (de->d_type == DT_DIR) return true;
  if (de->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) err = errno;
    return false;
  }
  return S_ISDIR(st.st_mode);
}

// Lists a watched folder: each entry's name and whether it is a folder.
// Returns 0, or the error that left some of it unlisted: the folders below
// it then have no watch, so the caller counts changes as missed. A folder
// gone meanwhile is no error (its parent reports its removal). `trusted` is
// cleared when the folder lies on a file system whose changes inotify may
// not all see.
template <typename Visit>
int list_folder(const sfs::path& folder, bool& trusted, Visit&& visit) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  const int dfd = ::dirfd(d);
  struct statfs fs {};
  if (::fstatfs(dfd, &fs) != 0 || !watch_sees_every_change(static_cast<std::uint64_t>(fs.f_type))) trusted = false;
  int err = 0;
  for (;;) {
    errno = 0;
    const struct dirent* de = ::readdir(d);
    if (de == nullptr) {
      if (errno != 0) err = errno;
      break;
    }
    const std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    const bool dir = is_dir_entry(dfd, de, err);
    visit(name, dir);
  }
  ::closedir(d);
  return err;
}

// Past this many paths not taken, the journal forgets them and says so.
constexpr std::size_t kMaxJournalPaths = 200'000;

}  // namespace

bool watch_sees_every_change(std::uint64_t fs_type) {
  // The values of <linux/magic.h> and of the file systems' own sources.
  constexpr std::uint64_t kUnseen[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFE534D42,  // SMB2
      0xFF534D42,  // CIFS
      0x65735546,  // FUSE (sshfs, bindfs, virtiofs and the like)
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x7461636F,  // OCFS2, shared by cluster nodes
      0x01161970,  // GFS2, shared by cluster nodes
      0x0BD00BD0,  // Lustre
  };
  return std::find(std::begin(kUnseen), std::end(kUnseen), fs_type) == std::end(kUnseen);
}

struct FolderWatcher::State {
  struct Pending {
    WatchEventKind kind;
    Clock::time_point last;
  };

  sfs::path root;
  WatchCallback callback;
  std::chrono::milliseconds quiet;
  int ino = -1;
  int stop = -1;
  int kick = -1;  // wakes the thread after a take read events for it
  std::atomic<bool> stopping{false};

  // Held by the watcher's thread while it reads and sorts events, and by a
  // take; never while the callback runs.
  std::mutex mutex;
  std::unordered_map<int, sfs::path> folders;  // watch descriptor -> folder
  std::vector<sfs::path> order;                 // pending paths, first seen first
  std::unordered_map<std::string, Pending> pending;
  std::vector<std::string> errors;
  // The kernel dropped events: folders made meanwhile may lack a watch.
  bool overflowed = false;
  // The journal: every path seen since the last take, whether events were
  // lost since then, whether some folder has no watch, and whether the
  // thread ended.
  std::unordered_set<std::string> seen;
  bool missed = false;
  bool watch_missing = false;
  bool ended = false;
  // Cleared for good once a watched folder lies on a file system where
  // changes arrive that inotify never reports (another machine's writes to
  // a network share, a user-space file system's own): from then on no take
  // claims to have seen everything.
  bool trusted = true;

  ~State() {
    if (ino >= 0) ::close(ino);
    if (stop >= 0) ::close(stop);
    if (kick >= 0) ::close(kick);
  }

  void failed(std::string message) {
    errors.push_back(std::move(message));
    missed = true;
  }

  void record(const sfs::path& p, WatchEventKind kind, Clock::time_point now) {
    if (seen.size() < kMaxJournalPaths) {
      seen.insert(p.native());
    } else {
      seen.clear();
      missed = true;
    }
    auto [it, fresh] = pending.try_emplace(p.native(), Pending{kind, now});
    if (fresh) {
      order.push_back(p);
      return;
    }
    // A file made and then written is still news of a new file.
    if (!(it->second.kind == WatchEventKind::Create && kind == WatchEventKind::Modify)) it->second.kind = kind;
    it->second.last = now;
  }

  // Watches `dir` and every folder below it. With `report`, every entry
  // found is recorded as created: it may have appeared before the watch was
  // in place, and its own events are then lost.
  bool add_tree(const sfs::path& dir, bool report, bool is_root, std::string* failure) {
    std::vector<sfs::path> stack{dir};
    while (!stack.empty()) {
      sfs::path folder = std::move(stack.back());
      stack.pop_back();
      const bool top = is_root && folder == dir;
      const int wd = ::inotify_add_watch(ino, folder.c_str(), kMask | (top ? 0 : IN_DONT_FOLLOW));
      if (wd < 0) {
        const int err = errno;
        if (top && failure != nullptr) {
          *failure = watch_failure(folder, err);
          return false;
        }
        // A folder gone again, or a link in its place, needs no watch.
        if (!needs_no_watch(err)) {
          failed(watch_failure(folder, err));
          watch_missing = true;
        }
        continue;
      }
      folders[wd] = folder;
      const auto now = Clock::now();
      const int err = list_folder(folder, trusted, [&](std::string_view name, bool dir) {
        sfs::path child = folder / name;
        if (report) record(child, WatchEventKind::Create, now);
        if (dir) stack.push_back(std::move(child));
      });
      if (err != 0) {
        failed(watch_failure(folder, err));
        watch_missing = true;
      }
    }
    return true;
  }

  // The first set-up: the root watched here, the trees of the folders in it
  // shared among a few threads (placing a watch and listing a folder are
  // each a wait on the system), each keeping what it watched and met apart;
  // these are put together in the order the one walk met them, so the
  // outcome is its own. Nothing is recorded: no batch is owed for what is there.
  bool add_first_tree(const sfs::path& root, std::string* failure) {
    const int wd = ::inotify_add_watch(ino, root.c_str(), kMask);
    if (wd < 0) {
      *failure = watch_failure(root, errno);
      return false;
    }
    folders[wd] = root;
    std::vector<sfs::path> below;
    if (const int err = list_folder(root, trusted, [&](std::string_view name, bool dir) {
          if (dir) below.push_back(root / name);
        })) {
      failed(watch_failure(root, err));
      watch_missing = true;
    }
    struct Part {
      std::vector<std::pair<int, sfs::path>> watched;
      std::vector<std::string> errors;
      bool trusted = true;
    };
    std::vector<Part> parts(below.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next.fetch_add(1); i < below.size(); i = next.fetch_add(1)) {
        watch_tree(below[i], parts[i].watched, parts[i].errors, parts[i].trusted);
      }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({kSetupThreads, cores, below.size()});
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < helpers; ++i) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: this thread takes what is left
      }
    }
    work();
    for (std::thread& t : pool) t.join();
    // The one walk took the last folder listed first.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      for (auto& [w, folder] : part->watched) folders[w] = std::move(folder);
      trusted = trusted && part->trusted;
      for (std::string& e : part->errors) {
        failed(std::move(e));
        watch_missing = true;
      }
    }
    return true;
  }

  // Watches a folder below the root and every folder below it, as add_tree
  // does without recording, into the lists given.
  void watch_tree(const sfs::path& dir, std::vector<std::pair<int, sfs::path>>& watched,
                  std::vector<std::string>& met, bool& trusted_here) const {
    std::vector<sfs::path> stack{dir};
    while (!stack.empty()) {
      sfs::path folder = std::move(stack.back());
      stack.pop_back();
      const int wd = ::inotify_add_watch(ino, folder.c_str(), kMask | IN_DONT_FOLLOW);
      if (wd < 0) {
        const int err = errno;
        if (!needs_no_watch(err)) met.push_back(watch_failure(folder, err));
        continue;
      }
      watched.emplace_back(wd, folder);
      const int err = list_folder(folder, trusted_here, [&](std::string_view name, bool dir) {
        if (dir) stack.push_back(folder / name);
      });
      if (err != 0) met.push_back(watch_failure(folder, err));
    }
  }

  // Forgets the watches of a folder that moved away, and of all below it.
  void drop_tree(const sfs::path& dir) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (is_under(it->second, dir)) {
        ::inotify_rm_watch(ino, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const struct inotify_event& ev, Clock::time_point now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      failed("the folder watch queue overflowed; some changes were missed");
      overflowed = true;
      return;
    }
    auto it = folders.find(ev.wd);
    if (it == folders.end()) return;
    // A file system unmounted below the root: what the folder shows now
    // came with no event of its own.
    if (ev.mask & IN_UNMOUNT) missed = true;
    if (ev.mask & IN_IGNORED) {
      folders.erase(it);
      return;
    }
    const sfs::path folder = it->second;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // A subfolder's own removal is reported by its parent.
      if (folder == root) record(root, WatchEventKind::Remove, now);
      return;
    }
    const sfs::path p = ev.len > 0 ? folder / ev.name : folder;
    const bool dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      record(p, WatchEventKind::Create, now);
      if (dir) add_tree(p, true, false, nullptr);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      record(p, WatchEventKind::Remove, now);
      if (dir && (ev.mask & IN_MOVED_FROM)) drop_tree(p);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      record(p, WatchEventKind::Modify, now);
    }
  }

  void drain() {
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(ino, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) failed(fmt::format("folder watcher read failed: {}", std::strerror(errno)));
        return;
      }
      if (n == 0) return;
      const auto now = Clock::now();
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
        handle(*ev, now);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
  }

  // Paths stay pending until quiet for the quiet time; waking a little
  // later than the first is due lets a burst of changes go out together,
  // and little enough that an outside edit reaches the window soon after.
  int poll_timeout_ms(Clock::time_point now) const {
    if (!errors.empty()) return 0;
    if (pending.empty()) return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [_, p] : pending) first = std::min(first, p.last);
    const auto wake = first + quiet + quiet / 10;
    if (wake <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
  }

  void deliver(const WatchBatch& batch) {
    if (stopping.load()) return;
    try {
      callback(batch);
    } catch (...) {
      // The receiver's fault must not end the watching.
      util::warn("folder watch callback failed");
    }
  }

  // Watches again every folder there is; existing watches stay as they are.
  void rewatch() {
    overflowed = false;
    watch_missing = false;
    add_tree(root, false, true, nullptr);
  }

  void flush(Clock::time_point now) {
    WatchBatch failures;
    WatchBatch batch;
    {
      std::lock_guard hold(mutex);
      failures.errors = std::move(errors);
      errors.clear();
      std::vector<sfs::path> waiting;
      for (auto& p : order) {
        auto it = pending.find(p.native());
        if (now - it->second.last >= quiet) {
          batch.events.push_back(WatchEvent{it->second.kind, {p}});
          pending.erase(it);
        } else {
          waiting.push_back(std::move(p));
        }
      }
      order = std::move(waiting);
    }
    if (!failures.errors.empty()) deliver(failures);
    if (!batch.events.empty()) deliver(batch);
  }

  void loop() {
    while (!stopping.load()) {
      int timeout = -1;
      {
        std::lock_guard hold(mutex);
        timeout = poll_timeout_ms(Clock::now());
      }
      struct pollfd fds[3] = {{ino, POLLIN, 0}, {stop, POLLIN, 0}, {kick, POLLIN, 0}};
      const int r = ::poll(fds, 3, timeout);
      if (r < 0 && errno != EINTR) {
        {
          std::lock_guard hold(mutex);
          failed(fmt::format("folder watcher stopped: {}", std::strerror(errno)));
        }
        flush(Clock::now());
        return;
      }
      if (fds[1].revents != 0 || stopping.load()) return;
      if (fds[2].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(kick, &count, sizeof count);
      }
      {
        std::lock_guard hold(mutex);
        if (fds[0].revents != 0) drain();
        if (overflowed) rewatch();
      }
      flush(Clock::now());
    }
  }

  void run() {
    loop();
    std::lock_guard hold(mutex);
    ended = true;
  }

  WatchedChanges take() {
    WatchedChanges out;
    {
      std::lock_guard hold(mutex);
      const bool live = !ended && !stopping.load();
      // Events the thread has not read yet are read here, so that nothing
      // finished before the call is left out.
      if (live) drain();
      // Folders made while events were lost need their watches before this
      // answer counts for what follows it.
      if (live && overflowed) rewatch();
      out.complete = live && !missed && !watch_missing && trusted;
      missed = false;
      out.paths.reserve(seen.size());
      for (const std::string& p : seen) out.paths.emplace_back(p);
      seen.clear();
    }
    // The thread may sleep on a time reckoned before these paths were pending.
    const std::uint64_t one = 1;
    (void)!::write(kick, &one, sizeof one);
    return out;
  }
};

namespace {

class Journal final : public ChangeJournal {
 public:
  explicit Journal(std::weak_ptr<FolderWatcher::State> state) : state_(std::move(state)) {}
  WatchedChanges take() override {
    const std::shared_ptr<FolderWatcher::State> state = state_.lock();
    if (!state) return {};
    return state->take();
  }

 private:
  std::weak_ptr<FolderWatcher::State> state_;
};

}  // namespace

IoResult<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::filesystem::path& folder,
                                                              WatchCallback callback,
                                                              std::chrono::milliseconds quiet) {
  auto state = std::make_shared<State>();
  state->root = folder;
  state->callback = std::move(callback);
  state->quiet = quiet;
  state->ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->ino < 0) {
    return fail_io(IoError::other(fmt::format("cannot start the folder watcher: {}", std::strerror(errno))));
  }
  state->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state->kick = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->stop < 0 || state->kick < 0) {
    return fail_io(IoError::other(fmt::format("cannot start the folder watcher: {}", std::strerror(errno))));
  }
  std::string failure;
  if (!state->add_first_tree(folder, &failure)) return fail_io(IoError::other(failure));
  auto watcher = std::unique_ptr<FolderWatcher>(new FolderWatcher(state));
  watcher->journal_ = std::make_shared<Journal>(state);
  try {
    watcher->thread_ = std::thread([state] { state->run(); });
  } catch (const std::system_error& e) {
    return fail_io(IoError::other(fmt::format("cannot start the folder watcher: {}", e.what())));
  }
  return watcher;
}

FolderWatcher::FolderWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<ChangeJournal> FolderWatcher::journal() const { return journal_; }

FolderWatcher::~FolderWatcher() {
  state_->stopping.store(true);
  const std::uint64_t one = 1;
  (void)!::write(state_->stop, &one, sizeof one);
  if (!thread_.joinable()) return;
  // Released from inside its own callback: the thread ends by itself once
  // the callback returns, and it holds the state until then.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace zazuv
