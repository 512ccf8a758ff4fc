#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/command_table.hpp"

namespace zazuv::commands {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Reply run_command(std::size_t index, std::string_view name, const json::Value& args, Context& ctx) {
  Handler handler = registry().find(index);
  if (!handler) return reply_error(CoreError::NotImplemented(std::string(name)));
  Call call{name, args, ctx};
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return reply_error(IpcError{fmt::format("the command failed: {}", e.what()), IpcErrorKind::internal});
  } catch (...) {
    return reply_error(IpcError{"the command failed", IpcErrorKind::internal});
  }
}

bool Dispatcher::dispatch(std::string name, json::Value args, Responder respond) {
  auto index = command_index(name);
  if (!index) return false;
  if (name == kPointerShow) {
    // No synthesised pointer input on this platform: the pointer shows
    // again by itself; the answer is null whatever happens.
    respond(reply_null());
    return true;
  }
  ctx_.app.runtime->post_command(
      [this, i = *index, name = std::move(name), args = std::move(args), respond = std::move(respond)] {
        respond(run_command(i, name, args, ctx_));
      });
  return true;
}

}  // namespace zazuv::commands
