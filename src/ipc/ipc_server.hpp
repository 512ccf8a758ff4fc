#pragma once
// The zazuv-ipc loop: one request per input line, {"cmd": NAME, "args":
// OBJECT}; the commands run one at a time in input order; one reply line
// per request, {"ok": REPLY} or {"err": ERROR}; one line {"event": NAME,
// "payload": PAYLOAD} for each event as it is emitted. At the end of input
// the open project is closed as the window's close would.

#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zazuv::ipc {

inline constexpr std::string_view kUsage =
    "usage: zazuv-ipc [--help]\n"
    "Runs Zazuv's backend commands from standard input, one JSON object per line:\n"
    "  {\"cmd\": \"project_open\", \"args\": {\"path\": \"/path/to/book\"}}\n"
    "Each command answers one line, {\"ok\": REPLY} or {\"err\": ERROR}; events are written\n"
    "as {\"event\": NAME, \"payload\": PAYLOAD} lines when they happen. At the end of input the\n"
    "open project is closed. Application data follows HOME, XDG_CONFIG_HOME, XDG_DATA_HOME\n"
    "and ZAZUV_PROFILE.\n";

struct Request {
  std::string cmd;
  json::Value args;
};

// The request of one line, or the text of its refusal.
std::expected<Request, std::string> parse_request(std::string_view line);

int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zazuv::ipc
