#pragma once
// The dispatcher: finds which of the 168 commands a name means and starts
// its task on the command pool (or, for a caller that would only wait for
// the answer, on the caller's thread); it never waits for the work, and no
// command task waits for the blocking work it hands off. `pointer_show`
// is answered at once. A listed command without a handler answers
// not_implemented.

#include <functional>
#include <string>

#include "base/json/value.hpp"
#include "commands/frame.hpp"

namespace zazuv::commands {

// "Command {} not found": the shell's answer to a name that is not listed.
std::string not_found_text(std::string_view name);

// Work a handler hands off reaches the dispatcher's Context after the
// handler returns: keep the dispatcher until the runtime is joined.
class Dispatcher {
 public:
  explicit Dispatcher(Context ctx) : ctx_(std::move(ctx)) {}
  // True when the name is listed; `respond` is then called exactly once,
  // from the thread that finished the command (a command thread, a blocking
  // pool thread or a long job's own thread). False (and `respond` never
  // called) otherwise.
  bool dispatch(std::string_view name, json::Value args, Responder respond);
  // As dispatch, but the handler runs on the calling thread, for a caller
  // that would only wait for the answer: `respond` is called before this
  // returns, or later by the job the handler handed its work to.
  bool run_here(std::string_view name, const json::Value& args, Responder respond);
  Context& context() { return ctx_; }

 private:
  Context ctx_;
};

// Runs the handler of a listed command on the calling thread; `answer` gets
// its reply, at once or later from the job the handler handed its work to.
void run_command(std::size_t index, std::string_view name, const json::Value& args, Context& ctx, AnswerPtr answer);

}  // namespace zazuv::commands
