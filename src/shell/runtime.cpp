#include "shell/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace zazuv::lib {

struct Runtime::Pools {
  Pools(std::size_t commands, std::size_t blocking) : command_pool(commands), blocking_pool(blocking) {}
  asio::thread_pool command_pool;
  asio::thread_pool blocking_pool;
};

Runtime::Runtime(std::size_t command_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(command_threads ? command_threads : 1, blocking_threads ? blocking_threads : 1)) {}

Runtime::~Runtime() { join(); }

void Runtime::post_command(std::function<void()> task) { asio::post(pools_->command_pool, std::move(task)); }

void Runtime::post_blocking(std::function<void()> task) { asio::post(pools_->blocking_pool, std::move(task)); }

void Runtime::join() {
  pools_->command_pool.join();
  pools_->blocking_pool.join();
}

}  // namespace zazuv::lib
