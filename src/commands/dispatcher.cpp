#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "base/clip_text.hpp"
#include "commands/command_table.hpp"

namespace zazuv::commands {

// The name is the caller's, of any length: quoted bounded.
std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", util::clip_text(name));
}

void run_command(std::size_t index, std::string_view name, const json::Value& args, Context& ctx, AnswerPtr answer) {
  Handler handler = registry().find(index);
  if (!handler) {
    answer->send(reply_error(CoreError::NotImplemented(std::string(name))));
    return;
  }
  Call call{name, args, ctx, answer};
  Reply reply;
  try {
    reply = handler(call);
  } catch (const std::exception& e) {
    // A failure caught here still leaves its crash line.
    report::note_caught_failure();
    reply = reply_failed(e.what());
  } catch (...) {
    report::note_caught_failure();
    reply = reply_failed(nullptr);
  }
  // A deferred reply is sent by the job the handler handed its work to.
  if (!reply.deferred) answer->send(std::move(reply));
}

namespace {

// No synthesised pointer input on this platform: the pointer shows again by
// itself, and the answer is null whatever happens.
bool answered_at_once(std::string_view name, Responder& respond) {
  if (name != kPointerShow) return false;
  respond(reply_null());
  return true;
}

}  // namespace

bool Dispatcher::dispatch(std::string_view name, json::Value args, Responder respond) {
  auto index = command_index(name);
  if (!index) return false;
  if (answered_at_once(name, respond)) return true;
  auto answer = std::make_shared<Answer>(std::move(respond));
  // The task keeps the table's own name, not the caller's text.
  const std::string_view listed = command_names()[*index];
  ctx_.app.runtime->post_command([this, i = *index, listed, args = std::move(args), answer]() mutable {
    run_command(i, listed, args, ctx_, std::move(answer));
  });
  return true;
}

bool Dispatcher::run_here(std::string_view name, const json::Value& args, Responder respond) {
  auto index = command_index(name);
  if (!index) return false;
  if (answered_at_once(name, respond)) return true;
  run_command(*index, name, args, ctx_, std::make_shared<Answer>(std::move(respond)));
  return true;
}

}  // namespace zazuv::commands
