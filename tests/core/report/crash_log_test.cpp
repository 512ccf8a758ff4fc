/*
 * Checks how a crash becomes one line of crash.log, and how that log is kept small and read back.
 * The first tests call the formatting functions on plain strings: a source path becomes a
 * location, a message or exception becomes a kind. The next ones use a temporary folder to watch
 * the append, the trimming to kCrashLogCap and the filter for valid lines. The last two fork a
 * child that installs the hook and dies, then read the log it left.
 */
#include "core/report/crash_log.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/report/crash_hook.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::report {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Characters that don't fit are dropped, not replaced: "1.2.3+build 7" becomes 1.2.3build7. If
// nothing is left, the version reads unknown. It is cut at 40 characters, and a kind outside the
// known set turns into other.
TEST(CrashLine, FiltersVersionAndKind) {
  EXPECT_EQ(crash_line(7, "1.2.3+build 7", "<unknown>:0:0", "assert"),
            "ts=7 version=1.2.3build7 at=<unknown>:0:0 kind=assert\n");
  EXPECT_EQ(crash_line(0, "+ +", "<unknown>:0:0", "Bad-Kind"), "ts=0 version=unknown at=<unknown>:0:0 kind=other\n");
  EXPECT_EQ(crash_line(1, std::string(50, 'a'), "<unknown>:0:0", ""),
            "ts=1 version=" + std::string(40, 'a') + " at=<unknown>:0:0 kind=other\n");
}

TEST(CrashLine, LocationFromTheSourceRoot) {
  // The limit of 120 covers the path without line and column: "src/" plus 116 letters. A path
  // without a source root loses its folders and name but keeps its numbers, hence <unknown>:3:0.
  EXPECT_EQ(crash_location("D:\\build\\src\\core\\report", 12, 5), "src/core/report:12:5");
  EXPECT_EQ(crash_location("/home/x/lib/thing.cpp", 3, 0), "<unknown>:3:0");
  EXPECT_EQ(crash_location("/w/src/" + std::string(200, 'a'), 1, 1), "src/" + std::string(116, 'a') + ":1:1");
  // A checkout whose own folders carry a source root's name.
  EXPECT_EQ(crash_location("/work/src/src/desktop/gtk/program.cpp", 7, 2), "src/desktop/gtk/program.cpp:7:2");
  // When several folders match, the last one wins, whichever root it names: here src beats the
  // earlier tests, and in the next case tests beats the earlier src. A root must be a whole folder
  // name, so mysrc doesn't count.
  EXPECT_EQ(crash_location("/home/me/tests/zazuv/src/core/a.cpp", 1, 1), "src/core/a.cpp:1:1");
  EXPECT_EQ(crash_location("/x/src/tests/e2e/b.cpp", 2, 3), "tests/e2e/b.cpp:2:3");
  EXPECT_EQ(crash_location("/home/x/mysrc/core/a.cpp", 3, 0), "<unknown>:3:0");
}

TEST(CrashLine, KindsByMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"byte index 3 is not a char boundary", "slice_bounds"},
      {"vector::_M_range_check: index out of bounds", "slice_bounds"},
      {"bad optional access", "unwrap_none"},
      {"bad access to std::expected without expected value", "unwrap_err"},
      {"already mutably borrowed", "borrow"},
      {"attempt to add with overflow", "arithmetic"},
      {"assertion failed: x > 0", "assert"},
      {"internal error: entered unreachable code", "unreachable"},
      {"not yet implemented", "unreachable"},
      {"", "other"},
  };
  for (auto [message, kind] : cases) EXPECT_EQ(crash_kind(message), kind) << message;
  // The text "x" gives no hint, so the kind has to come from the exception's type. A thrown int
  // has no message at all and ends as other.
  EXPECT_EQ(exception_kind(std::make_exception_ptr(std::out_of_range("x"))), "slice_bounds");
  EXPECT_EQ(exception_kind(std::make_exception_ptr(std::bad_optional_access())), "unwrap_none");
  EXPECT_EQ(exception_kind(std::make_exception_ptr(std::overflow_error("x"))), "arithmetic");
  EXPECT_EQ(exception_kind(std::make_exception_ptr(42)), "other");
  EXPECT_EQ(exception_kind(nullptr), "other");
}

TEST(CrashLog, KeepsTheEndWithinTheCapFromALineStart) {
  testing::TempDir dir;
  const std::string old_line = "ts=1 version=1.0.0 at=<unknown>:0:0 kind=other\n";
  std::string old;
  while (old.size() < 20'000) old += old_line;
  std::ofstream(dir / "crash.log", std::ios::binary) << old;
  const std::string line = crash_line(99, "2.0.0", "<unknown>:0:0", "assert");
  append_crash_line(dir.path(), line);
  const std::string log = slurp(dir / "crash.log");
  EXPECT_LE(log.size(), kCrashLogCap);
  // A cut in the middle of a line would leave a fragment here. The new line begins with ts=99, so
  // this also shows that old lines survived.
  EXPECT_TRUE(log.starts_with("ts=1 "));
  EXPECT_TRUE(log.ends_with(line));
  EXPECT_FALSE(std::filesystem::exists(dir / "crash.log.tmp"));
}

TEST(CrashLog, TrimMovesPastCharacterBoundaryAndLineFeed) {
  // The cut lands inside "é" (2 bytes): it moves on, then past the "\n".
  const std::string text = "aaé\nbbbb";
  // The text has 9 bytes, so keeping 6 starts at offset 3, the second byte of the é. Offset 4 is
  // the line feed, which leaves 5. A limit beyond the length keeps everything.
  EXPECT_EQ(detail::trim_start(text, 6), 5u);
  EXPECT_EQ(detail::trim_start(text, 100), 0u);
}

TEST(CrashLog, AppendMakesTheFolder) {
  testing::TempDir dir;
  append_crash_line(dir / "a/b", "ts=1 version=1 at=<unknown>:0:0 kind=other\n");
  EXPECT_EQ(slurp(dir / "a/b/crash.log"), "ts=1 version=1 at=<unknown>:0:0 kind=other\n");
}

TEST(RecentCrashLines, OnlyValidLinesAndTheNewestWithinTheExcerpt) {
  const std::string good = "ts=5 version=0.1.0-beta.1 at=src/core/a.cpp:1:2 kind=assert";
  const std::string text = good + "   \n" +                                            // trailing blanks trimmed
                           "ts=5 version=0.1.0 at=<unknown>:0:0 kind=panic\n" +          // unknown kind
                           "ts=5 version=0.1.0 at=lib/a.cpp:1:2 kind=other\n" +           // no source root
                           "x ts=5 version=0.1.0 at=<unknown>:0:0 kind=other\n" +         // something before
                           "ts=6 version=0.1.0 at=<unknown>:0:0 kind=other\n";
  EXPECT_EQ(recent_crash_lines(text), good + "\nts=6 version=0.1.0 at=<unknown>:0:0 kind=other");
  EXPECT_EQ(recent_crash_lines("nothing here\n"), std::nullopt);

  // Fifty lines of 100 bytes: the newest 39 (3,938 bytes).
  std::string many;
  // Two-digit counters keep the lines equally long. 39 lines need 39 * 100 bytes plus 38 line
  // feeds, 3,938 in all, while 40 would need 4,039.
  for (int i = 10; i < 60; ++i) {
    many += "ts=" + std::string(53, '1') + std::to_string(i) + " version=1.0.0 at=<unknown>:0:0 kind=other\n";
  }
  ASSERT_EQ(many.size(), 50u * 101u);
  auto kept = recent_crash_lines(many);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3938u);
  EXPECT_TRUE(kept->ends_with(std::string_view(many).substr(many.size() - 101, 100)));
}

// The hook in a child process that really crashes: one line, then the
// process dies of the same signal as without the hook.
int crash_child(const std::filesystem::path* folder, void (*crash)()) {
  const pid_t pid = fork();
  // The child has its own copy of the memory, so the folder pointer stays good after the fork.
  // _exit skips the exit handlers and buffered output inherited from the test process; status 0
  // means that the crash function came back.
  if (pid == 0) {
    if (folder) install_panic_hook(*folder, "9.9.9");
    crash();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashHook, ARealCrashLeavesOneLineAndStillEndsTheProcess) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* kind;
  };
  const Case cases[] = {
      {"out_of_range escaping a thread", [] { std::thread([] { throw std::out_of_range("index"); }).join(); }, "slice_bounds"},
      {"abort", [] { std::abort(); }, "other"},
      {"floating point signal", [] { raise(SIGFPE); }, "arithmetic"},
      {"bus signal", [] { raise(SIGBUS); }, "other"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // The process ends as it does without the hook (a sanitizer's own
    // handler may turn a signal into an exit status).
    const int status = crash_child(&dir.path(), c.crash);
    EXPECT_EQ(status, crash_child(nullptr, c.crash)) << c.name;
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    const std::string log = slurp(dir / "crash.log");
    // An exception that escapes a thread ends in std::terminate and then in abort, so two routes
    // could report the same crash. There must still be one line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": " << log;
    EXPECT_TRUE(log.starts_with("ts=")) << c.name;
    EXPECT_TRUE(log.ends_with(std::string(" version=9.9.9 at=<unknown>:0:0 kind=") + c.kind + "\n")) << c.name << log;
  }
}

TEST(CrashHook, ALogAtItsCapStaysWithinIt) {
  testing::TempDir dir;
  std::string old;
  while (old.size() + 48 <= kCrashLogCap) old += "ts=1 version=1.0.0 at=<unknown>:0:0 kind=other\n";
  // Fewer than 48 bytes are free now, and the hook's line needs at least 48 once its time has two
  // digits. The child therefore has to drop old lines to make room.
  std::ofstream(dir / "crash.log", std::ios::binary) << old;
  crash_child(&dir.path(), [] { std::abort(); });
  const std::string log = slurp(dir / "crash.log");
  EXPECT_LE(log.size(), kCrashLogCap);
  EXPECT_TRUE(log.ends_with("version=9.9.9 at=<unknown>:0:0 kind=other\n"));
  EXPECT_TRUE(log.starts_with("ts=1 "));
}

}  // namespace
}  // namespace zazuv::report
