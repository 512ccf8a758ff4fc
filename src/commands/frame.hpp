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

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/args.hpp"
#include "base/json/ipc_error_json.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "commands/app_state.hpp"
#include "core/report/crash_hook.hpp"
#include "shell/app.hpp"

namespace zazuv::commands {

// One answer: on success the reply's JSON text; on failure the error's JSON
// text (an IpcError object, or a bare string for argument errors).
struct Reply {
  bool ok = true;
  std::string json;
  // Set only by the hand-offs below (reply_deferred): the reply comes later,
  // through the call's Answer, from the thread that finished the work.
  bool deferred = false;
  bool operator==(const Reply&) const = default;
};

using Responder = std::function<void(Reply)>;

// The one answer of a command, shared by whoever finishes its work. The
// first reply given is the one sent; later ones are dropped. An Answer that
// goes without any reply given (a bug: a handler deferred and lost its job)
// sends internal "the command gave no answer", so no caller waits forever.
class Answer {
 public:
  explicit Answer(Responder respond) : respond_(std::move(respond)) {}
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Sends `r` unless a reply was sent already; true when this one was.
  bool send(Reply r);

 private:
  std::atomic<bool> sent_{false};
  Responder respond_;
};
using AnswerPtr = std::shared_ptr<Answer>;

// What the program gives every command besides its arguments.
struct Context {
  lib::App app;
  std::shared_ptr<AppState> state;
};

// A handler's view of one invocation. `name` and `args` live only as long as
// the handler runs: work handed off copies what it needs. `answer` is the
// dispatcher's; without one (a direct caller) the hand-offs wait for their
// job on the calling thread and return its reply.
struct Call {
  std::string_view name;
  const json::Value& args;
  Context& ctx;
  AnswerPtr answer = nullptr;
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

// One key a handler asked for, and whether it may be left out.
struct ArgKey {
  std::string key;
  bool optional = false;
  bool operator==(const ArgKey&) const = default;
};

// The keys the handlers ask for, for the command reference's check. While a
// probe is installed on a thread, every Args made on that thread notes each
// key it is asked for and reads none: every read fails, so the handler stops
// at its argument check, having asked for all its keys, before it touches
// anything. Without a probe an Args pays one thread-local load when made.
class ArgsProbe {
 public:
  ArgsProbe();
  ~ArgsProbe();
  ArgsProbe(const ArgsProbe&) = delete;
  ArgsProbe& operator=(const ArgsProbe&) = delete;

  // The keys asked for since the probe was installed or last taken, in the
  // order asked.
  std::vector<ArgKey> take() { return std::exchange(keys_, {}); }
  // The probe installed on this thread, or none.
  static ArgsProbe* current();

 private:
  friend class Args;
  void note(std::string_view key, bool optional) { keys_.push_back(ArgKey{std::string(key), optional}); }
  std::vector<ArgKey> keys_;
  ArgsProbe* outer_;
};

// Reads the arguments one after the other by key; the first failure wins and
// every later read gives a default value without looking.
class Args {
 public:
  explicit Args(const Call& call) : call_(call), probe_(ArgsProbe::current()) {}

  template <json::HasCodec T>
  T get(std::string_view key) {
    if (probe_) [[unlikely]] {
      probe_->note(key, json::is_optional<T>::value);
      if (!error_) error_ = "the arguments are probed, not read";
      return T{};
    }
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
  ArgsProbe* probe_;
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

inline constexpr std::string_view kRunBlockingFailed = "the command didn't finish: {}";

// The marker a handler returns when its reply comes later through the Answer.
Reply reply_deferred();
// internal "the command failed: {what}": a handler (or the part of it that
// runs after its blocking work) that threw.
Reply reply_failed(const char* what);

// The reply of what a piece of work gave: a Reply as it is, a Result<T>,
// Result<void> or expected<T, IpcError> as reply() makes it.
struct ToReply {
  Reply operator()(Reply r) const { return r; }
  template <typename T, typename E>
  Reply operator()(std::expected<T, E> r) const {
    return reply(std::move(r));
  }
};

// How a long job's own thread is made: its name (15 bytes show) and its
// stack size in bytes (0: the system's default).
struct LongThread {
  std::string name = "zazuv-long-job";
  std::size_t stack_bytes = 0;
};

namespace detail {

// One piece of handed-off work and what turns its result into the reply.
// The job answers exactly once: with then(work()) when the work returns; with
// io join_text when the work throws, or when the job is dropped unrun (the
// runtime stopped) or its thread cannot start; with "the command failed: {}"
// when `then` throws, as when the handler itself throws. The work's captures
// (handle copies, a LongOperation) go as soon as its result is in, before the
// reply is made.
template <typename Work, typename Then>
class HandOff {
 public:
  HandOff(AnswerPtr answer, std::string_view join_text, Work work, Then then)
      : answer_(std::move(answer)), join_text_(join_text), work_(std::move(work)), then_(std::move(then)) {}
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;
  ~HandOff() { fail("the job was dropped before it ran"); }

  void run() {
    AnswerPtr answer = std::move(answer_);
    if (!answer) return;
    using R = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<R>, "handed-off work gives a value: a Result, an expected or a Reply");
    std::optional<R> result;
    try {
      result.emplace((*work_)());
    } catch (const std::exception& e) {
      report::note_caught_failure();
      work_.reset();
      answer->send(reply_error(join_failure(join_text_, e.what())));
      return;
    } catch (...) {
      report::note_caught_failure();
      work_.reset();
      answer->send(reply_error(join_failure(join_text_, "the job ended abnormally")));
      return;
    }
    work_.reset();
    Reply reply;
    try {
      reply = then_(std::move(*result));
    } catch (const std::exception& e) {
      report::note_caught_failure();
      reply = reply_failed(e.what());
    } catch (...) {
      report::note_caught_failure();
      reply = reply_failed(nullptr);
    }
    answer->send(std::move(reply));
  }

  // Answers io join_text with `reason` unless the job has run.
  void fail(std::string_view reason) {
    if (AnswerPtr answer = std::move(answer_)) answer->send(reply_error(join_failure(join_text_, reason)));
  }

 private:
  AnswerPtr answer_;
  std::string join_text_;
  std::optional<Work> work_;
  Then then_;
};

// The answer a hand-off's job gives: the call's own, or for a call without
// one a local answer whose reply `waited` receives.
AnswerPtr answer_for(Call& call, std::future<Reply>& waited);
// reply_deferred() for a call with its own answer; else waits for `waited`.
Reply deferred_or_waited(Call& call, std::future<Reply>& waited);

}  // namespace detail

// Runs `work` on the blocking pool, then `then(result)` on the same pool
// thread, and answers through the call's Answer: the command thread is free
// at once. Return what it returns from the handler. `work` owns everything it
// needs (copies of the arguments, a handle, the application handle) and holds
// no lock across its wait; a job that ends abnormally answers io with
// `join_text` ("{}" the failure's text).
//
//   return run_blocking(call, "compile failed: {}", [input, path] { return run(input, path); });
template <typename Work, typename Then>
Reply run_blocking(Call& call, std::string_view join_text, Work work, Then then) {
  std::future<Reply> waited;
  auto job = std::make_shared<detail::HandOff<Work, Then>>(detail::answer_for(call, waited), join_text, std::move(work),
                                                           std::move(then));
  call.ctx.app.runtime->post_blocking([job] { job->run(); });
  job.reset();
  return detail::deferred_or_waited(call, waited);
}

template <typename Work>
Reply run_blocking(Call& call, std::string_view join_text, Work work) {
  return run_blocking(call, join_text, std::move(work), ToReply{});
}

// The asset-storing and revision commands' hand-off.
template <typename Work>
Reply run_blocking(Call& call, Work work) {
  return run_blocking(call, kRunBlockingFailed, std::move(work), ToReply{});
}

// As run_blocking, for work that may wait for minutes (a sign-in, an AI
// task, a web clip, a memory build, a download): it runs on a thread of its
// own (lib::Runtime::spawn), owned and joined at exit, so it never occupies
// the blocking pool either. A thread that cannot start answers io with
// `join_text` and the reason "unable to start the job's thread".
//
//   return run_long(call, {"zazuv-clip", 256 << 20}, "the command didn't finish: {}",
//                   [job, url, flag] { return clip::run(url, *flag); });
template <typename Work, typename Then>
Reply run_long(Call& call, LongThread thread, std::string_view join_text, Work work, Then then) {
  std::future<Reply> waited;
  auto job = std::make_shared<detail::HandOff<Work, Then>>(detail::answer_for(call, waited), join_text, std::move(work),
                                                           std::move(then));
  if (!call.ctx.app.runtime->spawn(std::move(thread.name), thread.stack_bytes, [job] { job->run(); })) {
    job->fail("unable to start the job's thread");
  }
  job.reset();
  return detail::deferred_or_waited(call, waited);
}

template <typename Work>
Reply run_long(Call& call, LongThread thread, std::string_view join_text, Work work) {
  return run_long(call, std::move(thread), join_text, std::move(work), ToReply{});
}

template <typename Work, typename Then>
Reply run_long(Call& call, std::string_view join_text, Work work, Then then) {
  return run_long(call, LongThread{}, join_text, std::move(work), std::move(then));
}

template <typename Work>
Reply run_long(Call& call, std::string_view join_text, Work work) {
  return run_long(call, LongThread{}, join_text, std::move(work), ToReply{});
}

}  // namespace zazuv::commands
