#pragma once
// The asynchronous runtime: a pool of threads for command tasks and a
// separate blocking pool for work that may wait on files or the network, so
// that a slow job never holds up the start of the next command. Asio stays
// inside the source file.

#include <cstddef>
#include <functional>
#include <memory>

namespace zazuv::lib {

class Runtime {
 public:
  Runtime(std::size_t command_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post_command(std::function<void()> task);
  void post_blocking(std::function<void()> task);
  // Waits for every queued task and stops both pools.
  void join();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace zazuv::lib
