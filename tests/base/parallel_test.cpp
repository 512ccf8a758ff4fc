/*
 * Checks that for_each_index runs each index exactly once and passes a worker's exception to the
 * caller only after the workers have stopped.
 */
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace zazuv::parallel {
namespace {

TEST(Parallel, EveryIndexRunsOnceWhateverTheThreads) {
  // Zero threads must still do the work, and 8 threads outnumber the items when n is 1 or 5.
  for (std::size_t threads : {0u, 1u, 2u, 3u, 8u}) {
    for (std::size_t n : {0u, 1u, 5u, 100u}) {
      std::vector<std::atomic<int>> runs(n);
      for_each_index(n, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, " << n << " items";
    }
  }
  EXPECT_GE(usable_cpus(), 1u);
}

TEST(Parallel, AThrownErrorComesBackAfterEveryThreadStopped) {
  std::atomic<int> running{0};
  EXPECT_THROW(for_each_index(50, 4,
                              [&](std::size_t i) {
                                running.fetch_add(1);
                                if (i == 7) {
                                  // The throw skips the decrement below, so this path needs its
                                  // own.
                                  running.fetch_sub(1);
                                  throw std::runtime_error("seven");
                                }
                                running.fetch_sub(1);
                              }),
               std::runtime_error);
  // A count above zero would mean a callback was still running when the call returned.
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace zazuv::parallel
