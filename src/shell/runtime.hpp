#pragma once
// The asynchronous runtime: a pool of threads for command tasks, a separate
// blocking pool for work that may wait on files or the network, so that a
// slow job never holds up the start of the next command, and threads of
// their own for the jobs that may wait for minutes (a sign-in, an AI task, a
// web clip, a download), so that they never fill the blocking pool either.
// Asio stays inside the source file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zazuv::lib {

class Runtime {
 public:
  Runtime(std::size_t command_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post_command(std::function<void()> task);
  void post_blocking(std::function<void()> task);

  // Runs `job` on a new thread of its own, with a stack of `stack_bytes`
  // (0: the system's default; rounded up to the system's minimum and to
  // whole pages) and named `name` (its first 15 bytes show in ps and gdb).
  // The thread stays owned: join() waits for it (so a job that may wait for
  // minutes polls a cancel flag its owner sets before the exit); a thread
  // that has ended is reaped by the next spawn. False, with `job` not run, when the thread
  // cannot start or join() has already finished. An exception that escapes
  // `job` is warned and ends only that thread.
  bool spawn(std::string name, std::size_t stack_bytes, std::function<void()> job);

  // Waits for every queued task and every spawned thread, then stops both
  // pools. Safe to call more than once.
  void join();

 private:
  struct Pools;
  struct Threads;
  std::unique_ptr<Pools> pools_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace zazuv::lib
