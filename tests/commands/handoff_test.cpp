// The hand-offs of the command frame: blocking and long work answer through
// the call's Answer, so neither a command thread nor the blocking pool is held
// while they wait, and every way a job can end gives exactly one reply.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "commands/dispatcher.hpp"
#include "core/report/crash_hook.hpp"
#include "support/temp_dir.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zazuv::commands {
namespace {

using namespace std::chrono_literals;

// Replies collected from any thread.
class Replies {
 public:
  AnswerPtr answer() {
    return std::make_shared<Answer>([this](Reply r) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(r));
      changed_.notify_all();
    });
  }
  // Waits (at most a generous limit) until `n` replies are in.
  std::vector<Reply> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> got_;
};

// Work that blocks until the test opens the gate (at the latest when the
// gate goes, so that a failed test does not hang in the runtime's join).
struct Gate {
  std::promise<void> open_it;
  std::shared_future<void> opened = open_it.get_future().share();
  bool is_open = false;
  void open() {
    if (!std::exchange(is_open, true)) open_it.set_value();
  }
  ~Gate() { open(); }
};

struct HandOffTest : ::testing::Test {
  json::Value no_args = json::Value::object();
  Context ctx;

  void SetUp() override { ctx.state = std::make_shared<AppState>(); }
  void make_runtime(std::size_t commands, std::size_t blocking) {
    ctx.app.runtime = std::make_shared<lib::Runtime>(commands, blocking);
  }
  void TearDown() override {
    if (ctx.app.runtime) ctx.app.runtime->join();
  }

  // A command task on the command pool that hands `start` its Call.
  template <typename Start>
  void command(AnswerPtr answer, Start start) {
    ctx.app.runtime->post_command([this, answer, start]() mutable {
      Call call{"test", no_args, ctx, answer};
      Reply r = start(call);
      if (!r.deferred) answer->send(std::move(r));
    });
  }
};

TEST_F(HandOffTest, WaitingJobsHoldNeitherTheCommandThreadNorTheBlockingPool) {
  make_runtime(1, 1);  // one thread each: any held thread stalls the next command
  Gate gate;
  Replies slow;
  auto opened = gate.opened;
  command(slow.answer(), [opened](Call& call) {
    return run_blocking(call, [opened]() -> Result<std::string> {
      opened.wait();
      return std::string("blocking");
    });
  });
  for (int i = 0; i < 2; ++i) {
    command(slow.answer(), [opened](Call& call) {
      return run_long(call, kRunBlockingFailed, [opened]() -> Result<std::string> {
        opened.wait();
        return std::string("long");
      });
    });
  }

  // A listed command answers while all three wait.
  Dispatcher dispatcher(ctx);
  std::promise<Reply> caps;
  ASSERT_TRUE(dispatcher.dispatch("app_capabilities", json::Value::object(), [&](Reply r) { caps.set_value(r); }));
  auto answered = caps.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "a waiting job held the only command thread";
  EXPECT_EQ(answered.get(), reply_json(R"({"sync":false})"));

  // A third long job runs beside the two.
  Replies quick;
  command(quick.answer(), [](Call& call) {
    return run_long(call, kRunBlockingFailed, []() -> Result<int> { return 3; });
  });
  EXPECT_EQ(quick.wait(1), std::vector<Reply>{reply_json("3")});
  EXPECT_TRUE(slow.wait(0).empty());

  gate.open();
  std::vector<Reply> got = slow.wait(3);
  ASSERT_EQ(got.size(), 3u);
  std::sort(got.begin(), got.end(), [](const Reply& a, const Reply& b) { return a.json < b.json; });
  EXPECT_EQ(got, (std::vector<Reply>{reply_json(R"("blocking")"), reply_json(R"("long")"), reply_json(R"("long")")}));
}

// A caller that would only wait runs the command itself: the answer comes
// on its thread, before run_here returns.
TEST_F(HandOffTest, RunHereAnswersOnTheCallersThread) {
  make_runtime(1, 1);
  Dispatcher dispatcher(ctx);
  std::optional<Reply> got;
  std::thread::id answered_on;
  ASSERT_TRUE(dispatcher.run_here("app_capabilities", json::Value::object(), [&](Reply r) {
    got = std::move(r);
    answered_on = std::this_thread::get_id();
  }));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, reply_json(R"({"sync":false})"));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  bool called = false;
  EXPECT_FALSE(dispatcher.run_here("no_such_command", json::Value::object(), [&](Reply) { called = true; }));
  EXPECT_FALSE(called);
}

TEST_F(HandOffTest, EveryEndOfAJobGivesOneReply) {
  make_runtime(1, 1);
  struct Case {
    const char* what;
    std::function<Reply(Call&)> start;
    Reply expected;
  };
  const std::vector<Case> cases = {
      {"work that throws gives io with the join text",
       [](Call& call) {
         return run_blocking(call, "compile failed: {}", []() -> Result<int> { throw std::runtime_error("boom"); });
       },
       reply_error(IpcError{"compile failed: boom", IpcErrorKind::io})},
      {"a long job that throws likewise",
       [](Call& call) {
         return run_long(call, "import failed: {}", []() -> Result<int> { throw 7; });
       },
       reply_error(IpcError{"import failed: the job ended abnormally", IpcErrorKind::io})},
      {"what follows the work throws as a handler would",
       [](Call& call) {
         return run_blocking(
             call, kRunBlockingFailed, []() -> Result<int> { return 1; },
             [](Result<int>) -> Reply { throw std::runtime_error("late"); });
       },
       reply_error(IpcError{"the command failed: late", IpcErrorKind::internal})},
      {"errors of the work are the reply's",
       [](Call& call) {
         return run_long(call, kRunBlockingFailed, []() -> Result<void> { return fail(CoreError::NoProject()); });
       },
       reply_error(CoreError::NoProject())},
      {"a thread that cannot start",
       [](Call& call) {
         return run_long(call, LongThread{"too-big", SIZE_MAX / 2}, kRunBlockingFailed, []() -> Result<int> { return 1; });
       },
       reply_error(IpcError{"the command didn't finish: unable to start the job's thread", IpcErrorKind::io})},
  };
  for (const Case& c : cases) {
    Replies replies;
    command(replies.answer(), c.start);
    std::vector<Reply> got = replies.wait(1);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0], c.expected) << c.what;
  }
}

TEST_F(HandOffTest, AJobDroppedUnrunAnswersWithItsJoinText) {
  Replies replies;
  {
    detail::HandOff job(replies.answer(), "font scan failed: {}", []() -> Result<int> { return 1; }, ToReply{});
  }
  EXPECT_EQ(replies.wait(1), std::vector<Reply>{reply_error(IpcError{"font scan failed: the job was dropped before it ran",
                                                                     IpcErrorKind::io})});
}

TEST_F(HandOffTest, TheFirstReplyWinsAndAnAnswerNeverGivenSaysSo) {
  Replies replies;
  {
    AnswerPtr a = replies.answer();
    EXPECT_TRUE(a->send(reply_null()));
    EXPECT_FALSE(a->send(reply_json("1")));
  }
  { AnswerPtr forgotten = replies.answer(); }
  EXPECT_EQ(replies.wait(2), (std::vector<Reply>{reply_null(), reply_error(IpcError{"the command gave no answer",
                                                                                    IpcErrorKind::internal})}));
}

TEST_F(HandOffTest, TheLongCountDropsBeforeTheReplyAndADirectCallerGetsTheReplyBack) {
  make_runtime(1, 1);
  const std::int64_t before = long_operations().load();
  std::int64_t at_reply = -1;
  Call call{"test", no_args, ctx};  // no Answer: the hand-off waits here
  Reply r = run_blocking(
      call, kRunBlockingFailed,
      [running = std::make_shared<LongOperation>()]() -> Result<int> { return long_operations().load() > 0 ? 1 : 0; },
      [&](Result<int> v) {
        at_reply = long_operations().load();
        return reply(std::move(v));
      });
  EXPECT_EQ(r, reply_json("1"));
  EXPECT_EQ(at_reply, before);
}

}  // namespace
}  // namespace zazuv::commands

namespace zazuv::commands {
namespace {

// A failure the frame turns into an error reply still leaves its crash line
// (in a child process, so that the hook stays out of this one).
TEST(HandOffCrashLog, CaughtFailuresWriteTheirLine) {
  testing::TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    report::install_panic_hook(dir.path(), "1.0.0");
    auto quiet = std::make_shared<Answer>([](Reply) {});
    detail::HandOff work_throws(quiet, "x: {}", []() -> Result<int> { throw std::out_of_range("index"); }, ToReply{});
    work_throws.run();
    detail::HandOff then_throws(
        quiet, "x: {}", []() -> Result<int> { return 1; }, [](Result<int>) -> Reply { throw std::runtime_error("late"); });
    then_throws.run();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(dir / "crash.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find(" version=1.0.0 at=<unknown>:0:0 kind=slice_bounds\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" version=1.0.0 at=<unknown>:0:0 kind=other\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace zazuv::commands
