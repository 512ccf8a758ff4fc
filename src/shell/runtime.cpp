#include "shell/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "base/error.hpp"

namespace zazuv::lib {

// Each pool starts its threads when its first task comes: a session that
// runs no command on it (a script that only asks a few quick questions)
// never pays for them. A pool takes the threads it can have: where the
// system gives fewer (a limit on the user's threads), it runs with fewer,
// and where it gives none, the task runs on the thread that posted it.
// (asio's own thread_pool cannot be used for this: a thread that fails to
// start in its constructor leaves the ones started waiting forever.)
struct Runtime::Pools {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  struct Lazy {
    explicit Lazy(std::size_t n) : threads(n) {}
    std::size_t threads;
    std::unique_ptr<asio::io_context> context;
    std::optional<Guard> keep;  // keeps the threads running until the join
    std::vector<std::thread> workers;
    bool ran = false;  // a thread was started once
    bool joined = false;
  };
  Pools(std::size_t commands, std::size_t blocking) : command{commands}, blocking{blocking} {}

  // Queues the task, or runs it here when the pool has no thread. A joined
  // pool that never had one runs nothing posted later.
  void post(Lazy& lazy, std::function<void()> task) {
    {
      std::lock_guard hold(mutex);
      if (!lazy.joined) start(lazy);
      if (!lazy.workers.empty() || (lazy.joined && lazy.ran)) {
        asio::post(*lazy.context, std::move(task));
        return;
      }
      if (lazy.joined) return;
    }
    task();
  }
  void join(Lazy& lazy) {
    std::vector<std::thread> workers;
    {
      std::lock_guard hold(mutex);
      lazy.joined = true;
      lazy.keep.reset();
      workers = std::move(lazy.workers);
    }
    // Tasks that running tasks post meanwhile still run: the threads end
    // once the queue is empty.
    for (std::thread& t : workers) t.join();
  }

  std::mutex mutex;  // guards both pools' start and join marks
  Lazy command;
  Lazy blocking;

 private:
  // Starts the threads still missing; called with the mutex held. A pool
  // that got none tries again at its next task.
  static void start(Lazy& lazy) {
    if (!lazy.context) {
      lazy.context = std::make_unique<asio::io_context>();
      lazy.keep.emplace(asio::make_work_guard(*lazy.context));
    } else if (!lazy.workers.empty()) {
      return;
    }
    while (lazy.workers.size() < lazy.threads) {
      try {
        lazy.workers.emplace_back([context = lazy.context.get()] { context->run(); });
        lazy.ran = true;
      } catch (const std::system_error&) {
        break;
      }
    }
  }
};

// The spawned threads still to be joined. An entry is marked done by its
// thread as the last thing the thread does under the lock, so joining a done
// entry never waits for more than the thread's exit.
struct Runtime::Threads {
  struct Entry {
    pthread_t id{};
    bool done = false;
  };
  std::mutex mutex;
  std::list<Entry> entries;
  bool closed = false;

  // Takes the entries that may be joined now (done ones, or all of them).
  std::list<Entry> take(bool all) {
    std::list<Entry> out;
    for (auto it = entries.begin(); it != entries.end();) {
      auto next = std::next(it);
      if (all || it->done) out.splice(out.end(), entries, it);
      it = next;
    }
    return out;
  }
};

namespace {

struct SpawnStart {
  std::function<void()> job;
  std::string name;
  std::mutex* mutex;
  bool* done;
};

void* run_spawned(void* arg) {
  std::unique_ptr<SpawnStart> start(static_cast<SpawnStart*>(arg));
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  try {
    start->job();
  } catch (const std::exception& e) {
    util::warn(fmt::format("the job {} ended abnormally: {}", start->name, e.what()));
  } catch (...) {
    util::warn(fmt::format("the job {} ended abnormally", start->name));
  }
  start->job = nullptr;  // its captures go before the thread counts as done
  std::lock_guard lock(*start->mutex);
  *start->done = true;
  return nullptr;
}

std::size_t stack_size_for(std::size_t wanted) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  std::size_t size = std::max<std::size_t>(wanted, PTHREAD_STACK_MIN);
  return (size + unit - 1) / unit * unit;
}

}  // namespace

Runtime::Runtime(std::size_t command_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(command_threads ? command_threads : 1, blocking_threads ? blocking_threads : 1)),
      threads_(std::make_unique<Threads>()) {}

Runtime::~Runtime() { join(); }

void Runtime::post_command(std::function<void()> task) { pools_->post(pools_->command, std::move(task)); }

void Runtime::post_blocking(std::function<void()> task) { pools_->post(pools_->blocking, std::move(task)); }

bool Runtime::spawn(std::string name, std::size_t stack_bytes, std::function<void()> job) {
  std::list<Threads::Entry> ended;
  bool started = false;
  {
    std::lock_guard lock(threads_->mutex);
    ended = threads_->take(false);
    if (!threads_->closed) {
      pthread_attr_t attr;
      if (::pthread_attr_init(&attr) == 0) {
        if (stack_bytes == 0 || ::pthread_attr_setstacksize(&attr, stack_size_for(stack_bytes)) == 0) {
          threads_->entries.emplace_back();
          Threads::Entry& entry = threads_->entries.back();
          auto start = std::make_unique<SpawnStart>(SpawnStart{std::move(job), std::move(name), &threads_->mutex, &entry.done});
          // The new thread blocks on the mutex held here before it can mark
          // itself done, so the entry is complete before anyone joins it.
          if (::pthread_create(&entry.id, &attr, run_spawned, start.get()) == 0) {
            (void)start.release();
            started = true;
          } else {
            threads_->entries.pop_back();
          }
        }
        ::pthread_attr_destroy(&attr);
      }
    }
  }
  for (auto& e : ended) ::pthread_join(e.id, nullptr);
  return started;
}

void Runtime::join() {
  // Command tasks may spawn threads and post blocking work; spawned threads
  // may post blocking work; blocking work may spawn threads. Join in that
  // order, then once more for what the blocking pool started, and refuse
  // later spawns.
  auto join_threads = [this](bool close) {
    for (;;) {
      std::list<Threads::Entry> all;
      {
        std::lock_guard lock(threads_->mutex);
        all = threads_->take(true);
        if (all.empty()) {
          if (close) threads_->closed = true;
          return;
        }
      }
      for (auto& e : all) ::pthread_join(e.id, nullptr);
    }
  };
  pools_->join(pools_->command);
  join_threads(false);
  pools_->join(pools_->blocking);
  join_threads(true);
}

}  // namespace zazuv::lib
