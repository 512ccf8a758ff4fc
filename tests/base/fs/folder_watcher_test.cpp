// The recursive, debounced folder watcher.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/folder_watcher.hpp"
#include "support/few_files.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::FewFiles;
using testing::put_file;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Collects what the watcher delivers, with the time of each delivery.
struct Inbox {
  // Guards batches, which the watcher's thread fills while the test reads.
  std::mutex mu;
  std::condition_variable cv;
  // Only ever appended to, so an index given by wait_for stays valid.
  std::vector<std::pair<Clock::time_point, WatchBatch>> batches;

  // The callback keeps a bare pointer to this Inbox, so the Inbox must outlive the watch. The
  // tests declare it before the handle, which is therefore destroyed first.
  WatchCallback callback() {
    return [this](const WatchBatch& b) {
      std::lock_guard g(mu);
      batches.emplace_back(Clock::now(), b);
      cv.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard g(mu);
    return batches.size();
  }
  // Waits until some delivered event names `p`; gives that batch's index.
  std::optional<std::size_t> wait_for(const sfs::path& p, std::chrono::seconds limit = 10s) {
    std::unique_lock g(mu);
    std::optional<std::size_t> found;
    // The condition is tested before the first sleep, so a batch that came earlier counts as well.
    // The lock is let go while waiting, which lets the callback add batches; on a timeout the
    // result is empty.
    cv.wait_for(g, limit, [&] {
      for (std::size_t i = 0; i < batches.size(); ++i) {
        for (const auto& ev : batches[i].second.events) {
          for (const auto& q : ev.paths) {
            // The scan does not stop at a match, so the index is that of the latest batch naming
            // the path.
            if (q == p) found = i;
          }
        }
      }
      return found.has_value();
    });
    return found;
  }
};

TEST(FolderWatcherTest, SeesACreateInANewSubfolderDebouncedAndStopsCleanly) {
  TempDir dir;
  DiskFileAccess disk;
  Inbox inbox;
  auto handle = disk.watch(dir.path(), inbox.callback());
  ASSERT_TRUE(handle) << handle.error().text;

  const sfs::path file = dir / "manuscript" / "new" / "scene.md";
  sfs::create_directories(file.parent_path());
  // On a loaded machine a 20 ms sleep can overrun the quiet time; the
  // one-event check below only holds when the writes really came close.
  auto widest_gap = Clock::duration::zero();
  auto previous = Clock::now();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    put_file(file, std::string(i + 1, 'x'));
    const auto now = Clock::now();
    // The gap covers the sleep and the write together, since either can be held up on a busy
    // machine. The first write has none before it to measure from.
    if (i > 0) widest_gap = std::max(widest_gap, now - previous);
    previous = now;
  }
  const auto last_write = Clock::now();

  auto at = inbox.wait_for(file);
  ASSERT_TRUE(at) << "no event for the file in the new subfolder";
  {
    // Held through the checks, because another delivery could move the vector's contents and leave
    // the references below dangling.
    std::lock_guard g(inbox.mu);
    const auto& [when, batch] = inbox.batches[*at];
    EXPECT_FALSE(batch.is_error());
    // The five writes come as one event for the path, a new file.
    std::vector<WatchEventKind> kinds;
    for (const auto& [_, b] : inbox.batches) {
      for (const auto& ev : b.events) {
        // Only events for this one path are counted; those for the new folders on the way to it
        // are passed over.
        if (ev.paths == std::vector<sfs::path>{file}) kinds.push_back(ev.kind);
      }
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), WatchEventKind::Create);
    // With a wider gap the quiet time may have run out between two writes and split them over
    // several events, so then only the first kind is checked.
    if (widest_gap < 250ms) {
      EXPECT_EQ(kinds.size(), 1u);
      EXPECT_GE(when - last_write, 290ms) << "delivered before the quiet time";
    }
  }

  handle->reset();
  // Counted after the release, so batches delivered before it do not matter. The 700 ms wait is
  // more than twice the 290 ms checked above, long enough for a stray delivery to show.
  const std::size_t before = inbox.count();
  put_file(dir / "after.md", "late");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(inbox.count(), before) << "a callback ran after the handle was released";
}

TEST(FolderWatcherTest, ReportsRemovalsAndMovesWithinTheTree) {
  TempDir dir;
  put_file(dir / "a" / "old.md", "x");
  put_file(dir / "gone.md", "x");
  DiskFileAccess disk;
  Inbox inbox;
  auto handle = disk.watch(dir.path(), inbox.callback());
  ASSERT_TRUE(handle);

  sfs::remove(dir / "gone.md");
  sfs::rename(dir / "a", dir / "b");
  put_file(dir / "b" / "later.md", "y");  // the moved folder is still watched

  // These waits come before the lock below because wait_for takes the same mutex, which cannot be
  // locked twice by one thread. They are separate because the events may come in different
  // batches.
  ASSERT_TRUE(inbox.wait_for(dir / "b" / "later.md"));
  ASSERT_TRUE(inbox.wait_for(dir / "gone.md"));
  ASSERT_TRUE(inbox.wait_for(dir / "a"));
  std::lock_guard g(inbox.mu);
  std::map<sfs::path, WatchEventKind> kinds;
  for (const auto& [_, b] : inbox.batches) {
    // A later event for the same path overwrites an earlier one, so the map ends with the last
    // kind reported.
    for (const auto& ev : b.events) kinds[ev.paths.front()] = ev.kind;
  }
  EXPECT_EQ(kinds[dir / "gone.md"], WatchEventKind::Remove);
  // A move inside the tree comes as two events, a removal of the old name and a creation of the
  // new one.
  EXPECT_EQ(kinds[dir / "a"], WatchEventKind::Remove);
  EXPECT_EQ(kinds[dir / "b"], WatchEventKind::Create);
  EXPECT_EQ(kinds[dir / "b" / "later.md"], WatchEventKind::Create);
}

// The kernel's queue of watch events per watcher.
std::optional<long> max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = 0;
  // An unreadable or non-numeric setting gives no value, and the test using it is then skipped.
  if (!(in >> n)) return std::nullopt;
  return n;
}

TEST(FolderWatcherTest, AnOverflowIsReportedAndFoldersMadeMeanwhileAreWatched) {
  const auto queue = max_queued_events();
  if (!queue || *queue > 200000) GTEST_SKIP() << "the kernel's event queue is too long to fill here";
  TempDir dir;
  DiskFileAccess disk;
  Inbox inbox;
  // The first delivery holds the watcher's thread, so the kernel's queue
  // fills up behind it.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool entered = false, released = false;
  auto callback = inbox.callback();
  auto handle = disk.watch(dir.path(), [&](const WatchBatch& b) {
    {
      std::unique_lock g(gate_mu);
      // Only the first batch is held; later ones go straight to the inbox. The gate's lock is let
      // go before the inbox takes its own.
      if (!entered) {
        entered = true;
        gate_cv.notify_all();
        gate_cv.wait(g, [&] { return released; });
      }
    }
    callback(b);
  });
  ASSERT_TRUE(handle);
  put_file(dir / "first.md", "x");
  {
    std::unique_lock g(gate_mu);
    // The flood must not start until the thread is stuck in the callback, or it would empty the
    // queue as fast as it fills.
    ASSERT_TRUE(gate_cv.wait_for(g, 30s, [&] { return entered; }));
  }
  // Writes to two files in turn are changes the kernel cannot merge: more
  // than its queue holds.
  {
    const int a = ::open((dir / "busy-a.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int b = ::open((dir / "busy-b.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(a >= 0 && b >= 0);
    // The kernel merges an event with an identical one just before it, so the writes alternate
    // between two names. With a queue of 16384, for example, this makes 16484 writes, 100 more
    // than fit.
    for (long i = 0; i < *queue + 100; ++i) {
      ASSERT_EQ(::pwrite(i % 2 ? b : a, "y", 1, 0), 1);
    }
    ::close(a);
    ::close(b);
  }
  sfs::create_directory(dir / "late");  // its own creation is lost
  // The journal, read while the thread is still held, owns up to the loss.
  const std::shared_ptr<ChangeJournal> journal = (*handle)->journal();
  ASSERT_TRUE(journal);
  // The take has to answer from the test's thread, since the watcher's own is blocked in the
  // callback until released is set.
  EXPECT_FALSE(journal->take().complete);
  {
    std::lock_guard g(gate_mu);
    released = true;
  }
  gate_cv.notify_all();

  {
    std::unique_lock g(inbox.mu);
    // The overflow comes as an error text within a batch, not as an event with a path.
    ASSERT_TRUE(inbox.cv.wait_for(g, 30s, [&] {
      return std::any_of(inbox.batches.begin(), inbox.batches.end(), [](const auto& b) {
        return b.second.errors == std::vector<std::string>{"the folder watch queue overflowed; some changes were missed"};
      });
    }));
  }
  // The creation event of this folder was lost, so an event from inside it proves that the watcher
  // found the folder by looking again after the overflow.
  put_file(dir / "late" / "scene.md", "z");
  EXPECT_TRUE(inbox.wait_for(dir / "late" / "scene.md", 30s)) << "the folder made during the overflow is not watched";
  const WatchedChanges after = journal->take();
  // The loss was told by the earlier take; once the watcher has caught up, the journal counts as
  // complete again.
  EXPECT_TRUE(after.complete);
  EXPECT_NE(std::find(after.paths.begin(), after.paths.end(), dir / "late" / "scene.md"), after.paths.end());
}

TEST(FolderWatcherTest, TheJournalHasEveryChangeFinishedBeforeTheTakeLongBeforeTheQuietTime) {
  TempDir dir;
  put_file(dir / "kept.md", "a");
  put_file(dir / "old" / "moved.md", "b");
  put_file(dir / "gone.md", "c");
  Inbox inbox;
  // With a quiet time of 60 s no batch is due while the test runs, so what is seen below comes
  // from the journal alone.
  auto watcher = FolderWatcher::start(dir.path(), inbox.callback(), 60s);
  ASSERT_TRUE(watcher) << watcher.error().text;
  const std::shared_ptr<ChangeJournal> journal = (*watcher)->journal();
  ASSERT_TRUE(journal);
  // Files that were there before the start are not changes.
  const WatchedChanges none = journal->take();
  EXPECT_TRUE(none.complete);
  EXPECT_TRUE(none.paths.empty());

  put_file(dir / "kept.md", "A");
  ASSERT_EQ(::chmod((dir / "kept.md").c_str(), 0755), 0);
  sfs::remove(dir / "gone.md");
  sfs::rename(dir / "old", dir / "new");
  // A folder made and filled at once: its files may come before its watch.
  sfs::create_directories(dir / "made" / "deep");
  put_file(dir / "made" / "deep" / "scene.md", "d");
  put_file(dir / "made" / "deep" / "notes.md", "e");
  // Nothing sleeps before this take: the journal must itself catch up with the changes already
  // finished.
  WatchedChanges seen = journal->take();
  EXPECT_TRUE(seen.complete);
  // Sorted for the binary search, as the journal's order is not relied on. Extra paths are
  // allowed; only missing ones fail.
  std::sort(seen.paths.begin(), seen.paths.end());
  for (const sfs::path& p : {dir / "kept.md", dir / "gone.md", dir / "old", dir / "new", dir / "made",
                             dir / "made" / "deep", dir / "made" / "deep" / "scene.md",
                             dir / "made" / "deep" / "notes.md"}) {
    EXPECT_TRUE(std::binary_search(seen.paths.begin(), seen.paths.end(), p)) << p;
  }
  EXPECT_EQ(inbox.count(), 0u) << "the quiet time was not kept";

  // A take empties the journal, so the same changes are not handed out twice.
  const WatchedChanges again = journal->take();
  EXPECT_TRUE(again.complete);
  EXPECT_TRUE(again.paths.empty());
  // The folder moved in is watched under its new name.
  put_file(dir / "new" / "moved.md", "B");
  EXPECT_EQ(journal->take().paths, std::vector<sfs::path>{dir / "new" / "moved.md"});

  watcher->reset();
  // The shared pointer keeps the journal usable after the watcher is gone. It then answers
  // incomplete, so an empty list is not mistaken for no changes.
  EXPECT_FALSE(journal->take().complete) << "a stopped watcher sees nothing more";
}

TEST(FolderWatcherTest, NetworkAndUserSpaceFileSystemsAreNotTrustedToReportEveryChange) {
  // On these, files can be changed by another machine or by the serving process without this
  // kernel raising a watch event.
  const std::pair<const char*, std::uint64_t> unseen[] = {
      {"NFS", 0x6969},        {"SMB", 0x517B},        {"SMB2", 0xFE534D42}, {"CIFS", 0xFF534D42},
      {"FUSE", 0x65735546},   {"9P", 0x01021997},     {"Ceph", 0x00C36400}, {"AFS", 0x5346414F},
      {"kAFS", 0x6B414653},
  };
  for (const auto& [name, type] : unseen) EXPECT_FALSE(watch_sees_every_change(type)) << name;
  const std::pair<const char*, std::uint64_t> local[] = {
      {"ext4", 0xEF53}, {"tmpfs", 0x01021994}, {"btrfs", 0x9123683E}, {"xfs", 0x58465342}, {"overlay", 0x794C7630}};
  for (const auto& [name, type] : local) EXPECT_TRUE(watch_sees_every_change(type)) << name;
}

TEST(FolderWatcherTest, AFolderThatCannotBeListedCountsAsChangesMissed) {
  // The watcher's own three descriptors leave none for listing the folder
  // (too many open files): the folders below it get no watch.
  TempDir dir;
  put_file(dir / "research" / "a.md", "a");
  std::unique_ptr<FolderWatcher> watcher;
  {
    // The limit lasts only for this block, so the write after it can open its file again.
    const FewFiles few(3);
    auto started = FolderWatcher::start(dir.path(), [](const WatchBatch&) {});
    ASSERT_TRUE(started) << started.error().text;
    // Moved out so that the watcher lives on past the block.
    watcher = std::move(*started);
  }
  put_file(dir / "research" / "a.md", "unseen");
  // The start succeeds although the subfolder has no watch; the gap shows only here, as an
  // incomplete take.
  EXPECT_FALSE(watcher->journal()->take().complete);
}

TEST(FolderWatcherTest, AFolderThatCannotBeWatchedFailsWithTheWatchersMessage) {
  TempDir dir;
  DiskFileAccess disk;
  auto r = disk.watch(dir / "missing", [](const WatchBatch&) {});
  ASSERT_FALSE(r);
  // A missing root fails the start itself, and as Other, not NotFound: the cause is given only in
  // the text.
  EXPECT_EQ(r.error().kind, IoKind::Other);
  EXPECT_EQ(r.error().text, "cannot watch " + (dir / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zazuv
