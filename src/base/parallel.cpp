/*
 * Hands out indices from one shared atomic counter, so a thread that finishes early takes more of
 * the work. The caller runs the same loop as its helpers and then joins them, which keeps the
 * locals they capture by reference alive. The first exception caught is kept under a mutex and
 * rethrown after the joins.
 */
#include "base/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zazuv::parallel {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t threads_for(std::size_t n, std::size_t per_thread, std::size_t most) {
  // With 40 pieces and 16 per thread, 40 / 16 + 1 gives 3, before the two caps.
  return std::max<std::size_t>(1, std::min({usable_cpus(), most, n / std::max<std::size_t>(1, per_thread) + 1}));
}

std::size_t for_each_index(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work) {
  // Even n = 0 leaves one thread, so `threads - 1` below cannot wrap around.
  threads = std::max<std::size_t>(1, std::min(threads, n));
  std::atomic<std::size_t> next{0};
  std::mutex fault_mutex;
  std::exception_ptr fault;
  auto run = [&] {
    try {
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) work(i);
    } catch (...) {
      next.store(n);  // the others stop at their next piece
      std::lock_guard lock(fault_mutex);
      if (!fault) fault = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there do the rest
    }
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (fault) std::rethrow_exception(fault);
  return helpers.size() + 1;
}

}  // namespace zazuv::parallel
