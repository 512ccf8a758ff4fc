#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/events.hpp"
#include "shell/runtime.hpp"
#include "shell/warm_progress.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using namespace std::chrono_literals;

TEST(ProgressThrottleTest, WaitsForTheStartDelayThenKeepsTheGap) {
  progress::ProgressThrottle t;
  t.start = progress::ProgressThrottle::Clock::time_point{} + 1s;
  EXPECT_FALSE(progress::should_emit(t, t.start + 299ms));
  EXPECT_FALSE(t.last);
  EXPECT_TRUE(progress::should_emit(t, t.start + 300ms));
  EXPECT_FALSE(progress::should_emit(t, t.start + 399ms));
  EXPECT_TRUE(progress::should_emit(t, t.start + 400ms));
  EXPECT_EQ(*t.last, t.start + 400ms);
}

TEST(CloseTrackerTest, CountNeverGoesBelowZeroAndTicketsLowerItOnce) {
  commands::AppState state;
  commands::end_close(*state.closes);
  EXPECT_EQ(state.closes->count, 0u);
  {
    commands::CloseTicket a = commands::begin_close(state);
    commands::CloseTicket b = commands::begin_close(state);
    EXPECT_EQ(state.closes->count, 2u);
    a.release();
    a.release();
    EXPECT_EQ(state.closes->count, 1u);
  }
  EXPECT_EQ(state.closes->count, 0u);
}

TEST(PrepareExitTest, ReturnsAtOnceWithNothingToWaitFor) {
  commands::AppState state;
  const auto start = std::chrono::steady_clock::now();
  commands::prepare_exit(state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(commands::project_handle(state));
  EXPECT_EQ(commands::project_handle(state).error(), (IpcError{"no project is open", IpcErrorKind::no_project}));
}

TEST(PrepareExitTest, WaitsForARunningCloseThenGivesUpAtTheLimit) {
  commands::AppState state;
  auto ticket = std::make_shared<commands::CloseTicket>(commands::begin_close(state));
  std::thread closer([ticket] {
    std::this_thread::sleep_for(200ms);
    ticket->release();
  });
  auto start = std::chrono::steady_clock::now();
  commands::prepare_exit(state, 5s);
  const auto waited = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 4s);

  commands::CloseTicket stuck = commands::begin_close(state);
  start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  commands::prepare_exit(state, 300ms);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_NE(warned.find("a project close still runs; exiting without it"), std::string::npos);
}

// Sends nothing anywhere: the commands below need a sink for their events.
class SilentBroadcaster final : public events::EventBroadcaster {
 public:
  std::optional<std::string> broadcast(std::string_view, std::string_view) override { return std::nullopt; }
};

// The commands over a scratch folder, as the programs set them up.
struct CommandsTest : ::testing::Test {
  CommandsTest() {
    ctx.app.dirs.roaming = dir / "roaming";
    ctx.app.dirs.local = dir / "local";
    ctx.app.events = std::make_shared<SilentBroadcaster>();
    ctx.app.runtime = std::make_shared<lib::Runtime>(2, 2);
    ctx.state = std::make_shared<commands::AppState>();
    dispatcher = std::make_unique<commands::Dispatcher>(ctx);
  }
  // Starts the command; its reply comes through the future.
  std::future<commands::Reply> run(std::string_view name, const std::string& args) {
    auto answered = std::make_shared<std::promise<commands::Reply>>();
    auto reply = answered->get_future();
    EXPECT_TRUE(dispatcher->dispatch(std::string(name), *json::parse(args),
                                     [answered](commands::Reply r) { answered->set_value(std::move(r)); }));
    return reply;
  }

  testing::TempDir dir;
  commands::Context ctx;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

using PrepareExitCommandsTest = CommandsTest;

TEST_F(PrepareExitCommandsTest, AStateLockLeftByAFailedTaskDoesNotBlock) {
  // Tasks that take the state lock and fail on the command and blocking
  // pools: an open of a missing folder, commands without a project, bad
  // arguments.
  const std::pair<std::string, std::string> failing[] = {
      {"project_open", R"({"path":")" + (dir / "missing").string() + R"("})"},
      {"history_status", "{}"},
      {"doc_write", R"({"id":"x","body":"y","baseHash":""})"},
      {"doc_read", R"({"id":3})"},
  };
  std::vector<std::future<commands::Reply>> replies;
  for (const auto& [name, args] : failing) {
    replies.push_back(run(name, args));
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].wait_for(10s), std::future_status::ready) << failing[i].first;
    EXPECT_FALSE(replies[i].get().ok) << failing[i].first;
  }
  // Every failed task let go of the state lock ...
  bool free = false;
  for (int i = 0; i < 200 && !free; ++i) {
    std::unique_lock lock(ctx.state->project_mutex, std::try_to_lock);
    free = lock.owns_lock();
    if (!free) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(free) << "a failed task kept the state lock";
  // ... and left no close behind it, so exiting returns at once.
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  commands::prepare_exit(*ctx.state, 3s);
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(waited, 1s);
  EXPECT_EQ(warned.find("a project close still runs"), std::string::npos) << warned;
  EXPECT_FALSE(commands::project_handle(*ctx.state));
  ctx.app.runtime->join();
}

// An open that replaces a project counts the old one's close before the
// new one takes the slot: an exit that begins in between (here held off
// by the test's hold on the slot) finds the close running and waits for it.
TEST_F(PrepareExitCommandsTest, AnOpenThatReplacesAProjectCountsTheCloseBeforeTheSwap) {
  auto args_of = [&](std::string_view folder) {
    return R"({"path":")" + (dir / std::string(folder)).string() + R"(","title":"Book"})";
  };
  for (std::string_view folder : {"b", "a"}) {
    auto made = run("project_create", args_of(folder));
    ASSERT_EQ(made.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(made.get().ok) << folder;
  }
  std::future<commands::Reply> opened;
  bool counted = false;
  {
    auto slot = commands::lock_state(*ctx.state);
    opened = run("project_open", args_of("b"));
    for (int i = 0; i < 3000 && !counted; ++i) {
      {
        std::lock_guard lock(ctx.state->closes->mutex);
        counted = ctx.state->closes->count == 1;
      }
      if (!counted) std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(counted) << "the open reached the slot before it counted the close";
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(opened.get().ok);
  commands::prepare_exit(*ctx.state, 5s);
  EXPECT_EQ(ctx.state->closes->count, 0u);

  // An update's exit may be followed by more work (its installer did not
  // start); the program's own end is not. An open that ends after that
  // leaves the slot empty: its project is closed at once instead of left
  // running past the exit.
  auto again = run("project_open", args_of("a"));
  ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(again.get().ok);
  EXPECT_TRUE(commands::project_handle(*ctx.state));
  commands::prepare_final_exit(*ctx.state, 5s);
  auto late = run("project_open", args_of("b"));
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(late.get().ok);
  EXPECT_EQ(commands::project_handle(*ctx.state).error().kind, IpcErrorKind::no_project);
  EXPECT_EQ(ctx.state->closes->count, 0u);
  ctx.app.runtime->join();
}

}  // namespace
}  // namespace zazuv
