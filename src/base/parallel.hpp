#pragma once
// Independent pieces of work spread over a few threads.

#include <cstddef>
#include <functional>

namespace zazuv::parallel {

// The processors this process may run on, at least one.
std::size_t usable_cpus();

// Calls work(i) once for every i below n, on at most `threads` threads (the
// caller's among them), and returns when every call has returned. Calls
// take the next i as they finish, so their order is not fixed; what they
// write must be their own. The first exception a call throws is thrown
// again once every thread has stopped.
void for_each_index(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace zazuv::parallel
