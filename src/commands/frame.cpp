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

IpcError join_failure(std::string_view join_text, std::string_view reason) {
  return IpcError{fmt::format(fmt::runtime(join_text), reason), IpcErrorKind::io};
}

}  // namespace zazuv::commands
