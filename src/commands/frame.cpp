/*
 * Builds the replies that handlers return and carries a late one to whoever waits for it. A call
 * with its own Answer gets the deferred marker at once, and the job sends the real reply through
 * that Answer. A direct call has none, so answer_for makes a local one that fills a promise, and
 * deferred_or_waited blocks on its future; the job must be posted between the two.
 */
#include "commands/frame.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"

namespace zazuv::commands {

Reply reply_null() { return Reply{true, "null"}; }

Reply reply_json(std::string json) { return Reply{true, std::move(json)}; }

Reply reply_error(const IpcError& e) { return Reply{false, json::to_json(e)}; }

Reply reply_error(CoreError e) { return reply_error(error::to_ipc_error(std::move(e))); }

Reply reply_bare_error(std::string_view text) {
  json::Writer w;
  w.string(text);
  return Reply{false, w.take()};
}

Answer::~Answer() {
  if (!sent_.load()) send(reply_error(IpcError{"the command gave no answer", IpcErrorKind::internal}));
}

bool Answer::send(Reply r) {
  // The exchange tests and claims in one step, so of two threads sending together only one reaches
  // respond_.
  if (sent_.exchange(true)) return false;
  if (respond_) respond_(std::move(r));
  return true;
}

namespace {
thread_local ArgsProbe* installed_probe = nullptr;
}  // namespace

// Probes nest: each keeps the one before it and puts it back when destroyed, so they must end in
// reverse order on the same thread.
ArgsProbe::ArgsProbe() : outer_(std::exchange(installed_probe, this)) {}

ArgsProbe::~ArgsProbe() { installed_probe = outer_; }

ArgsProbe* ArgsProbe::current() { return installed_probe; }

Reply reply_deferred() { return Reply{true, std::string(), true}; }

Reply reply_failed(const char* what) {
  if (!what) return reply_error(IpcError{"the command failed", IpcErrorKind::internal});
  return reply_error(IpcError{fmt::format("the command failed: {}", what), IpcErrorKind::internal});
}

namespace detail {

AnswerPtr answer_for(Call& call, std::future<Reply>& waited) {
  if (call.answer) return call.answer;
  auto got = std::make_shared<std::promise<Reply>>();
  waited = got->get_future();
  return std::make_shared<Answer>([got](Reply r) { got->set_value(std::move(r)); });
}

Reply deferred_or_waited(Call& call, std::future<Reply>& waited) {
  if (call.answer) return reply_deferred();
  return waited.get();
}

}  // namespace detail

IpcError join_failure(std::string_view join_text, std::string_view reason) {
  // The pattern is known only at run time: "compile failed: {}" with "disk full" gives "compile
  // failed: disk full".
  return IpcError{fmt::format(fmt::runtime(join_text), reason), IpcErrorKind::io};
}

}  // namespace zazuv::commands
