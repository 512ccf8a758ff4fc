#pragma once
// What every command handler shares: the call it receives, the one reply it
// gives, the argument reader and the ways of reaching the open project.
//
//   Reply doc_read(Call& call) {
//     Args args(call);
//     auto id = args.get<std::string>("id");
//     if (!args) return args.error();
//     return state_locked(call, [&](ProjectHandle& p) { return project::read_doc_reply(p, id); });
//   }

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"
#include "base/json/args.hpp"
#include "base/json/ipc_error_json.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "commands/app_state.hpp"
#include "shell/app.hpp"

namespace zazuv::commands {

// One answer: on success the reply's JSON text; on failure the error's JSON
// text (an IpcError object, or a bare string for argument errors).
struct Reply {
  bool ok = true;
  std::string json;
  bool operator==(const Reply&) const = default;
};

// What the program gives every command besides its arguments.
struct Context {
  lib::App app;
  std::shared_ptr<AppState> state;
};

struct Call {
  std::string_view name;
  const json::Value& args;
  Context& ctx;
};

using Handler = Reply (*)(Call&);

Reply reply_null();
Reply reply_json(std::string json);
Reply reply_error(const IpcError& e);
Reply reply_error(CoreError e);
// A bare JSON string on the error side: the argument errors.
Reply reply_bare_error(std::string_view text);

template <typename T>
Reply reply_value(const T& value) {
  return reply_json(json::to_json(value));
}

// Result<T>, Result<void> or expected<T, IpcError> as a reply; nothing
// answers null.
template <typename T, typename E>
Reply reply(std::expected<T, E> r) {
  if (!r) return reply_error(std::move(r).error());
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else {
    return reply_value(*r);
  }
}

// Reads the arguments one after the other by key; the first failure wins and
// every later read gives a default value without looking.
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  template <json::HasCodec T>
  T get(std::string_view key) {
    if (error_) return T{};
    auto r = json::read_arg<T>(call_.args, key, call_.name);
    if (!r) {
      error_ = std::move(r).error();
      return T{};
    }
    return std::move(*r);
  }

  explicit operator bool() const { return !error_; }
  Reply error() const { return reply_bare_error(error_ ? *error_ : std::string()); }

 private:
  const Call& call_;
  std::optional<std::string> error_;
};

// State-locked: the AppState lock held for the whole work; `work` takes
// the open project's handle and gives a Result.
template <typename Work>
Reply state_locked(Call& call, Work&& work) {
  std::unique_lock lock = lock_state(*call.ctx.state);
  if (!call.ctx.state->project) return reply_error(CoreError::NoProject());
  auto result = work(*call.ctx.state->project->handle);
  lock.unlock();
  return reply(std::move(result));
}

// Handle: the handle copied under a short lock, the work done without it.
template <typename Work>
Reply with_handle(Call& call, Work&& work) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  return reply(work(**handle));
}

// io "{join_text with the reason}".
IpcError join_failure(std::string_view join_text, std::string_view reason);

// Runs `work` on the blocking pool and waits for it, holding no lock. A job
// that ends abnormally gives io with `join_text` ("{}" the failure's text).
template <typename Work>
auto run_blocking(Context& ctx, std::string_view join_text, Work work)
    -> std::expected<std::invoke_result_t<Work&>, IpcError> {
  using R = std::invoke_result_t<Work&>;
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  ctx.app.runtime->post_blocking([done, work = std::move(work)]() mutable {
    try {
      done->set_value(work());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(join_failure(join_text, e.what()));
  } catch (...) {
    return std::unexpected(join_failure(join_text, "the job ended abnormally"));
  }
}

inline constexpr std::string_view kRunBlockingFailed = "the command didn't finish: {}";

template <typename Work>
auto run_blocking(Call& call, std::string_view join_text, Work work) {
  return run_blocking(call.ctx, join_text, std::move(work));
}

// The asset-storing and revision commands' hand-off.
template <typename Work>
auto run_blocking(Call& call, Work work) {
  return run_blocking(call, kRunBlockingFailed, std::move(work));
}

// Flattens the blocking result of a Result-giving work to one reply.
template <typename T>
Reply reply(std::expected<Result<T>, IpcError> r) {
  if (!r) return reply_error(r.error());
  return reply(std::move(*r));
}

}  // namespace zazuv::commands
