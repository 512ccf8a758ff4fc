// The composite operations: atomic replacement, leftovers, busy retries,
// and what a killed writer leaves behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/target_locks.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace sfs = std::filesystem;
using testing::FaultFileAccess;
using testing::FaultOp;
using testing::put_file;
using testing::slurp;
using testing::TempDir;
using namespace std::chrono_literals;

// The temporary files below `dir`, as paths relative to it.
std::vector<std::string> temps_in(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    if (file_access::is_temp_name(e.path().filename().native())) out.push_back(sfs::relative(e.path(), dir).string());
  }
  return out;
}

bool is_temp_of(const std::string& written, const sfs::path& target) {
  return written.starts_with(target.string() + ".") && file_access::is_temp_name(written);
}

// Spellings of one target share its lock: the text it is chosen by is the
// lexically normal form, taken as it is where the path already has it.
TEST(WriteAtomicTest, ATargetsLockFollowsItsNormalForm) {
  for (const char* p : {"/tmp/book/a.md", "/tmp//book/a.md", "/tmp/./book/a.md", "/tmp/x/../book/a.md", "//tmp/a", "/",
                        "a/b/", "a//", "./a", "a/.", "a/..", "..", ".", "a/.b/..c", "/tmp/book/"}) {
    EXPECT_EQ(file_access::normal_text(p), sfs::path(p).lexically_normal().native()) << p;
  }
  file_access::TargetLock& one = file_access::target_lock("/tmp//book/./a.md");
  file_access::TargetLock& other = file_access::target_lock("/tmp/book/a.md");
  EXPECT_EQ(&one, &other);
  for (file_access::TargetLock* held : {&one, &other}) std::lock_guard hold(*held);
}

// No two targets share a lock: a write inside another write's work (which
// runs while that write holds its target) waits for no lock but its own
// target's, however many targets there are.
TEST(WriteAtomicTest, EveryTargetHasALockOfItsOwn) {
  std::vector<file_access::TargetLock*> locks;
  for (int i = 0; i < 500; ++i) locks.push_back(&file_access::target_lock(fmt::format("/tmp/book/scene {}.md", i)));
  ASSERT_EQ(std::set<file_access::TargetLock*>(locks.begin(), locks.end()).size(), locks.size());
  // Each held at once, as nested writes hold them.
  std::vector<std::unique_lock<file_access::TargetLock>> held;
  for (file_access::TargetLock* l : locks) held.emplace_back(*l);
}

TEST(WriteAtomicTest, ReplacesTheTargetThroughATemporaryOfItsOwn) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "chapter.md";
  put_file(target, "old");
  // A leftover under the fixed name of earlier versions is not in the way.
  put_file(dir / "chapter.md.zazuv-tmp", "leftover of a failed write");

  ASSERT_TRUE(disk.write_atomic(target, "new text"));
  EXPECT_EQ(slurp(target), "new text");
  EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{"chapter.md.zazuv-tmp"});

  ASSERT_TRUE(disk.write_text_atomic(dir / "fresh.md", "made"));
  EXPECT_EQ(slurp(dir / "fresh.md"), "made");

  const sfs::path one = file_access::temp_sibling(target);
  EXPECT_TRUE(is_temp_of(one.string(), target)) << one;
  EXPECT_NE(one, file_access::temp_sibling(target));
}

// An exclusive create clears a regular file in its way only when nobody has
// written it for a minute: a younger one may be another process's write.
TEST(WriteFreshTest, ClearsAnOldLeftoverAndLeavesAYoungFileAlone) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path young = dir / "young.md.zazuv-tmp";
  const sfs::path old = dir / "old.md.zazuv-tmp";
  put_file(young, "in flight");
  put_file(old, "leftover");
  sfs::last_write_time(old, sfs::file_time_type::clock::now() - 2min);

  auto refused = disk.write_fresh(young, "mine");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(slurp(young), "in flight");

  ASSERT_TRUE(disk.write_fresh(old, "mine"));
  EXPECT_EQ(slurp(old), "mine");
}

TEST(WriteFreshTest, RefusesANameThatIsAFolderOrALink) {
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "folder");
    TempDir dir;
    DiskFileAccess disk;
    const sfs::path tmp = dir / "a.md.zazuv-tmp";
    put_file(dir / "elsewhere" / "inside.txt", "untouched");
    if (as_link) {
      sfs::create_symlink(dir / "elsewhere" / "inside.txt", tmp);
    } else {
      sfs::create_directory(tmp);
      put_file(tmp / "inside.txt", "untouched");
    }

    auto r = disk.write_fresh(tmp, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::Other);
    EXPECT_EQ(r.error().text, "refusing a non-regular tmp file");
    if (as_link) {
      EXPECT_TRUE(sfs::is_symlink(tmp));
      EXPECT_EQ(slurp(dir / "elsewhere" / "inside.txt"), "untouched");
    } else {
      EXPECT_TRUE(sfs::is_directory(tmp));
      EXPECT_EQ(slurp(tmp / "inside.txt"), "untouched");
    }
  }
}

TEST(WriteAtomicTest, AFailedTempWriteIsAnIoErrorAtTheTempPath) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  put_file(target, "kept");
  fa.fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(is_temp_of(r.error().text(), target)) << r.error().text();
  EXPECT_EQ(r.error().io().kind, IoKind::StorageFull);
  EXPECT_EQ(slurp(target), "kept");
  EXPECT_EQ(fa.calls(FaultOp::Rename), 0);
}

// The work handed to a write runs once, while the complete new bytes wait
// beside a target that still holds the old ones; a temporary that could not
// be written runs no work and replaces nothing. Both on the disk itself and
// in the plain form a test double inherits.
TEST(WriteAtomicTest, WorkDuringTheFlushSeesTheNewBytesBesideTheOldTarget) {
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain form" : "disk");
    TempDir dir;
    const std::shared_ptr<const FileAccess> files =
        plain ? std::shared_ptr<const FileAccess>(std::make_shared<FaultFileAccess>())
              : std::make_shared<DiskFileAccess>();
    const sfs::path target = dir / "chapter.md";
    put_file(target, "old");

    int runs = 0;
    std::vector<std::string> seen_temps;
    std::string seen_tmp;
    std::string seen_target;
    ASSERT_TRUE(files->write_atomic(target, "new text", [&] {
      ++runs;
      seen_temps = temps_in(dir.path());
      if (seen_temps.size() == 1) seen_tmp = slurp(dir / seen_temps.front());
      seen_target = slurp(target);
    }));
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(seen_temps.size(), 1u);
    EXPECT_TRUE(is_temp_of((dir / seen_temps.front()).string(), target)) << seen_temps.front();
    EXPECT_EQ(seen_tmp, "new text");
    EXPECT_EQ(seen_target, "old");
    EXPECT_EQ(slurp(target), "new text");
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
  }
  TempDir dir;
  FaultFileAccess fa;
  fa.fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));
  int runs = 0;
  ASSERT_FALSE(fa.write_atomic(dir / "chapter.md", "newer", [&] { ++runs; }));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(sfs::exists(dir / "chapter.md"));
}

TEST(WriteAtomicTest, AnotherRenameErrorFailsAtOnceAndRemovesTheTemp) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  put_file(target, "kept");
  fa.fail_times(FaultOp::Rename, 1, IoError::from_errno(EACCES));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(is_temp_of(r.error().text(), target)) << r.error().text();  // the rename's source
  EXPECT_EQ(fa.calls(FaultOp::Rename), 1);
  EXPECT_EQ(slurp(target), "kept");
  EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
}

TEST(WriteAtomicTest, AFolderFlushFailureIsReportedAtTheParentWithTheContentInPlace) {
  TempDir dir;
  FaultFileAccess fa;
  const sfs::path target = dir / "a.md";
  fa.fail_times(FaultOp::SyncDir, 1, IoError::from_errno(EIO));

  auto r = fa.write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().text(), dir.path().string());
  EXPECT_EQ(slurp(target), "new");
}

TEST(WriteAtomicTest, ATargetBusyForAShortWhileIsReplacedAfterWaiting) {
  for (const IoError& held : {testing::busy_error(), testing::sharing_violation()}) {
    SCOPED_TRACE(held.text);
    TempDir dir;
    FaultFileAccess fa;
    const sfs::path target = dir / "a.md";
    put_file(target, "old");
    fa.fail_for(FaultOp::Rename, 200ms, held);

    ASSERT_TRUE(fa.write_atomic(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_GE(fa.calls(FaultOp::Rename), 2);
    EXPECT_LE(fa.calls(FaultOp::Rename), 5);
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(WriteAtomicTest, ATargetBusyPastTheLastWaitIsBusyNamingTheTarget) {
  for (const IoError& held :
       {testing::busy_error(), IoError::from_errno(ETXTBSY), testing::sharing_violation(),
        IoError::held(kHoldAccessDenied, "access denied"), IoError::held(kHoldLockViolation, "lock")}) {
    SCOPED_TRACE(held.text);
    TempDir dir;
    FaultFileAccess fa;
    const sfs::path target = dir / "a.md";
    put_file(target, "old");
    fa.fail_times(FaultOp::Rename, 100, held);

    const auto start = std::chrono::steady_clock::now();
    auto r = fa.write_atomic(target, "new");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Busy(target.string()));
    EXPECT_EQ(fa.calls(FaultOp::Rename), 5);
    EXPECT_GE(waited, 500ms);  // the four waits were taken
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(RenameRetryingTest, AContinueTestThatSaysNoMovesNothing) {
  TempDir dir;
  FaultFileAccess fa;
  put_file(dir / "from", "x");

  auto r = fa.rename_retrying(dir / "from", dir / "to", [] { return false; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(fa.calls(FaultOp::Rename), 0);
  EXPECT_TRUE(sfs::exists(dir / "from"));
  EXPECT_FALSE(sfs::exists(dir / "to"));
}

TEST(RenameRetryingTest, TheContinueTestIsAskedBeforeEveryTry) {
  TempDir dir;
  FaultFileAccess fa;
  put_file(dir / "from", "x");
  fa.fail_times(FaultOp::Rename, 100, testing::busy_error());
  int asked = 0;

  auto r = fa.rename_retrying(dir / "from", dir / "to", [&] { return ++asked <= 2; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(fa.calls(FaultOp::Rename), 2);
  EXPECT_TRUE(sfs::exists(dir / "from"));
}

TEST(RenameRetryingTest, MovesAndReplaces) {
  TempDir dir;
  DiskFileAccess disk;
  put_file(dir / "from", "new");
  put_file(dir / "to", "old");
  auto r = disk.rename_retrying(dir / "from", dir / "to", [] { return true; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(slurp(dir / "to"), "new");
  EXPECT_TRUE(disk.rename_with_retry(dir / "to", dir / "again"));
  EXPECT_EQ(slurp(dir / "again"), "new");
}

// Two writers of one target in one process: each gets its own whole content
// in place, never a removed or half-written temp.
TEST(WriteAtomicTest, ConcurrentWritersOfOneTargetNeverBreakEachOther) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "shared.md";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 40; ++i) {
      if (!disk.write_atomic(target, content)) ++failures;
    }
  };
  std::thread t1(writer, std::cref(a));
  std::thread t2(writer, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = slurp(target);
  EXPECT_TRUE(now == a || now == b);
  EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
}

// One write of the several-process test: its writer and number, padded with
// a letter of the writer's own to a size where a torn file would show.
std::string process_record(int writer, int n) {
  std::string out = fmt::format("w{} n{}\n", writer, n);
  out.resize(64 * 1024, static_cast<char>('a' + writer));
  return out;
}

// The writer and number of a whole record, nothing for anything else.
std::optional<std::pair<int, int>> read_record(const std::string& bytes) {
  int writer = -1;
  int n = -1;
  if (std::sscanf(bytes.c_str(), "w%d n%d\n", &writer, &n) != 2 || writer < 0 || writer > 25) return std::nullopt;
  if (bytes != process_record(writer, n)) return std::nullopt;
  return std::pair{writer, n};
}

// Several processes replacing one target at once, as sessions on one project
// do: every write is answered as saved, the file is whole whenever it is
// read, the last write stays, and no temporary file is left.
TEST(WriteAtomicTest, SeveralProcessesWritingOneTargetLoseNoWrite) {
  constexpr int kWriters = 6;
  constexpr int kWrites = 60;
  TempDir dir;
  const sfs::path target = dir / "zazuv.yaml";
  ASSERT_TRUE(DiskFileAccess().write_atomic(target, process_record(0, -1)));

  std::vector<pid_t> children;
  std::vector<int> reports;  // read ends: the numbers of the writes answered as failed
  for (int w = 0; w < kWriters; ++w) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      DiskFileAccess disk;
      int failed = 0;
      for (int n = 0; n < kWrites; ++n) {
        if (disk.write_atomic(target, process_record(w, n))) continue;
        ++failed;
        const std::string line = fmt::format("{}\n", n);
        (void)!::write(fds[1], line.data(), line.size());
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    children.push_back(pid);
    reports.push_back(fds[0]);
  }

  int reads = 0;
  int torn = 0;
  for (;;) {
    bool running = false;
    for (pid_t pid : children) running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
    if (!running) break;
    if (!read_record(slurp(target))) ++torn;
    ++reads;
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);

  std::vector<std::set<int>> failed(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    char buf[4096];
    std::string text;
    for (ssize_t got; (got = ::read(reports[w], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
    ::close(reports[w]);
    std::istringstream lines(text);
    for (int n; lines >> n;) failed[w].insert(n);
    EXPECT_TRUE(failed[w].empty()) << "writer " << w << ": " << failed[w].size() << " writes answered as failed";
  }
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const auto last = read_record(slurp(target));
  ASSERT_TRUE(last) << "the target is not one whole write";
  // The write renamed last is some writer's last one; a write answered as
  // failed must never be what the disk holds.
  EXPECT_EQ(last->second, kWrites - 1);
  EXPECT_FALSE(failed[last->first].contains(last->second));
  EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
}

// A writer killed at any moment leaves the target wholly old or wholly new.
TEST(WriteAtomicTest, AKilledWriterNeverLeavesAMixedTarget) {
  TempDir dir;
  DiskFileAccess disk;
  const sfs::path target = dir / "book.md";
  const std::string a(4 << 20, 'A');
  const std::string b(4 << 20, 'B');
  ASSERT_TRUE(disk.write_atomic(target, a));
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(0, 40);

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string before = slurp(target);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool start_with_a = before != a;
      for (std::uint64_t i = 0;; ++i) {
        if (!disk.write_atomic(target, ((i % 2 == 0) == start_with_a) ? a : b)) ::_exit(3);
      }
    }
    // Wait until the child has replaced the target at least once, so the
    // kill lands while it is busy writing.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool replaced = false;
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
      replaced = slurp(target) != before;
      if (!replaced) std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    ASSERT_TRUE(replaced) << "the writer never replaced the target";
    const std::string after = slurp(target);
    EXPECT_TRUE(after == a || after == b) << "mixed or partial target of " << after.size() << " bytes";
  }
}

TEST(WriteAtomicBatchTest, EachFolderFlushAnswersTheFilesOfThatFolderOnly) {
  // Few files in few folders, flushed one by one, and many in many, which
  // the disk flushes with their file system and side by side.
  for (const auto [folders, per_folder] : {std::pair{2, 2}, std::pair{10, 7}}) {
    SCOPED_TRACE(folders);
    TempDir dir;
    std::vector<std::pair<sfs::path, std::string>> files;
    for (int i = 0; i < folders; ++i) {
      const std::string folder = std::string("sub-") + static_cast<char>('a' + i);
      sfs::create_directories(dir / folder);
      for (int k = 0; k < per_folder; ++k) {
        files.emplace_back(dir / folder / ("d" + std::to_string(k) + ".md"), folder + std::to_string(k));
      }
    }
    std::vector<std::pair<sfs::path, std::string_view>> writes(files.begin(), files.end());

    DiskFileAccess disk;
    for (const Result<void>& r : disk.write_atomic_batch(writes)) EXPECT_TRUE(r) << r.error().message();
    for (const auto& [path, bytes] : files) {
      EXPECT_EQ(slurp(path), bytes);
    }
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});

    FaultFileAccess fa;
    fa.fail_matching(FaultOp::SyncDir, "/sub-b", IoError::from_errno(EIO));
    const std::vector<Result<void>> results = fa.write_atomic_batch(writes);
    ASSERT_EQ(results.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const sfs::path parent = writes[i].first.parent_path();
      if (parent.filename() == "sub-b") {
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().text(), parent.string());
      } else {
        EXPECT_TRUE(results[i]) << results[i].error().message();
      }
      EXPECT_EQ(slurp(writes[i].first), files[i].second);
    }
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(DiskSyncDirsTest, AnswersEveryFolderWhateverTheirNumber) {
  TempDir dir;
  DiskFileAccess disk;
  std::vector<sfs::path> folders;
  for (int i = 0; i < 8; ++i) {
    folders.push_back(dir / ("f" + std::to_string(i)));
    sfs::create_directories(folders.back());
  }
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}, folders.size()}) {
    SCOPED_TRACE(n);
    const std::vector<sfs::path> some(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<IoResult<void>> answers = disk.sync_dirs(some);
    ASSERT_EQ(answers.size(), n);
    for (const IoResult<void>& a : answers) EXPECT_TRUE(a);
  }
  // A path the system calls cannot take is answered on its own.
  std::vector<sfs::path> with_nul = folders;
  with_nul[2] = sfs::path(std::string("bad\0name", 8));
  const std::vector<IoResult<void>> answers = disk.sync_dirs(with_nul);
  ASSERT_EQ(answers.size(), with_nul.size());
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(static_cast<bool>(answers[i]), i != 2) << i;
  EXPECT_EQ(answers[2].error().kind, IoKind::InvalidInput);
}

}  // namespace
}  // namespace zazuv
