// The runtime's long-job threads: their stack and name, joined at exit with
// what they hand on to the blocking pool, and refused once the runtime is
// joined.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/runtime.hpp"

namespace zazuv::lib {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeSpawnTest, TheThreadHasTheStackAndTheNameAsked) {
  Runtime rt(1, 1);
  std::promise<std::pair<std::size_t, std::string>> seen;
  ASSERT_TRUE(rt.spawn("article-reader-thread", std::size_t{256} << 20, [&] {
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.set_value({stack, name});
  }));
  auto [stack, name] = seen.get_future().get();
  EXPECT_GE(stack, std::size_t{256} << 20);
  EXPECT_EQ(name, "article-reader-");
  rt.join();
}

TEST(RuntimeSpawnTest, JoinWaitsForSpawnedThreadsAndTheWorkTheyHandOn) {
  std::atomic<int> done{0};
  {
    Runtime rt(1, 1);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(rt.spawn("slow", 0, [&rt, &done] {
        std::this_thread::sleep_for(50ms);
        // Posted while join() already waits: it still runs.
        rt.post_blocking([&done] { done.fetch_add(1); });
      }));
    }
    rt.post_command([&rt, &done] {
      EXPECT_TRUE(rt.spawn("from-a-command", 0, [&done] {
        std::this_thread::sleep_for(50ms);
        done.fetch_add(1);
      }));
    });
    rt.join();
    EXPECT_EQ(done.load(), 4);
    bool ran = false;
    EXPECT_FALSE(rt.spawn("late", 0, [&ran] { ran = true; }));
    EXPECT_FALSE(ran);
  }
}

TEST(RuntimeSpawnTest, AThrowingJobIsWarnedAndEndsOnlyItsThread) {
  Runtime rt(1, 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rt.spawn("thrower", 0, [] { throw std::runtime_error("lost"); }));
  // Many short jobs: ended threads are reaped as new ones start.
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(rt.spawn("short", 0, [&ran] { ran.fetch_add(1); }));
  rt.join();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("the job thrower ended abnormally: lost"), std::string::npos);
}

}  // namespace
}  // namespace zazuv::lib
