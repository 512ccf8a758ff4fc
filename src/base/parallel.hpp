#pragma once
// Independent pieces of work spread over a few threads.

#include <cstddef>
#include <functional>

namespace zazuv::parallel {

// The processors this process may run on, at least one.
std::size_t usable_cpus();

// How many threads `n` pieces of work are worth: one for every
// `per_thread` pieces (and one for fewer), at most `most` and at most the
// usable processors.
std::size_t threads_for(std::size_t n, std::size_t per_thread = 16, std::size_t most = 4);

// Calls work(i) once for every i below n, on at most `threads` threads (the
// caller's among them), and returns when every call has returned. Calls
// take the next i as they finish, so their order is not fixed; what they
// write must be their own. The first exception a call throws is thrown
// again once every thread has stopped. Threads that cannot be started are
// done without: answers how many threads ran, the caller's among them.
std::size_t for_each_index(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace zazuv::parallel
