/*
 * Runs a callable on a pthread with a chosen stack size and blocks until it ends, turning pthread
 * error codes into text.
 */
#include "core/clip/stack_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace zazuv::clip {
namespace {

struct Start {
  std::function<void()> work;
  std::string name;
};

void* thread_main(void* arg) {
  auto* start = static_cast<Start*>(arg);
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_stack(std::string_view name, std::size_t stack_bytes,
                                              std::function<void()> work) {
  // Lives in this frame while the new thread reads it through a plain pointer, which holds because
  // the join comes before the return.
  Start start{std::move(work), std::string(name.substr(0, 15))};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  // When setting the size or creating failed, there is no thread to join.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zazuv::clip
