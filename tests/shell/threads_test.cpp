#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "shell/warm_progress.hpp"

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

TEST(PrepareExitTest, AStateLockLeftByAFailedTaskDoesNotBlock) {
  commands::AppState state;
  try {
    auto lock = commands::lock_state(state);
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(commands::open_project_root(state));
}

}  // namespace
}  // namespace zazuv
