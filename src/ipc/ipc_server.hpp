#pragma once
// The zazuv-ipc loop: one request per input line, {"cmd": NAME, "args":
// OBJECT}; plain requests run one at a time in input order, one reply line
// each, {"ok": REPLY} or {"err": ERROR}, before the next line is read; one
// line {"event": NAME, "payload": PAYLOAD} for each event as it is emitted.
// A request with a "tag" (a string or an integer) starts without waiting and
// answers {"tag": T, "ok": REPLY} or {"tag": T, "err": ERROR} when it
// finishes; wait lines (ipc_lines.hpp) hold the input until an event or a
// tagged reply. At the end of input every tagged request is waited for, then
// the open project is closed as the window's close would.

#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "ipc/ipc_lines.hpp"

namespace zazuv::ipc {

inline constexpr std::string_view kUsage =
    "usage: zazuv-ipc [--help]\n"
    "Runs Zazuv's backend commands from standard input, one JSON object per line:\n"
    "  {\"cmd\": \"project_open\", \"args\": {\"path\": \"/path/to/book\"}}\n"
    "Each command answers one line, {\"ok\": REPLY} or {\"err\": ERROR}; events are written\n"
    "as {\"event\": NAME, \"payload\": PAYLOAD} lines when they happen.\n"
    "A request with \"tag\": T (a string or an integer) starts without waiting; its reply line is\n"
    "{\"tag\": T, \"ok\": REPLY} or {\"tag\": T, \"err\": ERROR}, and the next lines run meanwhile.\n"
    "  {\"wait\": {\"event\": NAME, \"match\": {KEY: VALUE}, \"timeout_ms\": N}}  -> {\"waited\": NAME}\n"
    "  {\"wait\": {\"tag\": T, \"timeout_ms\": N}}                              -> {\"waited\": T}\n"
    "hold the input until such an event (since the last wait line, among the latest 65,536\n"
    "events and 16 MiB) or T's reply was written;\n"
    "after N ms (30000 by default) they answer {\"err\": {\"kind\": \"timeout\", ...}}.\n"
    "At the end of input every tagged request is waited for, then the open project is closed.\n"
    "Application data follows HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and ZAZUV_PROFILE.\n";

// The request of one line (a wait line is refused), or the text of its
// refusal.
std::expected<Request, std::string> parse_request(std::string_view line);

// Lines go out to `out_fd` (standard output) by the session's own writes,
// never through a stream that a read of `in` could flush.
int run(std::span<const std::string_view> args, std::istream& in, int out_fd, std::ostream& err);

}  // namespace zazuv::ipc
