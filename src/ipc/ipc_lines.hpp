#pragma once
// The input lines of zazuv-ipc besides the plain request: a request with a
// "tag", which starts without waiting and whose reply line carries the tag,
// and the wait lines, which hold the input until an event or a tagged reply
// has been written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"

namespace zazuv::ipc {

inline constexpr std::uint32_t kDefaultWaitMs = 30000;

// A tag as given: a JSON string or integer. Two tags are the same when their
// JSON text is (so "1" and 1 differ).
struct Tag {
  std::string key;   // the compact JSON text, as the reply line writes it
  std::string text;  // for messages: a string as it is, an integer in digits; bounded
};

struct Request {
  std::string cmd;
  json::Value args;
  std::optional<Tag> tag;
};

// {"wait": {"event": NAME, "match": {KEY: VALUE, ...}, "timeout_ms": N}}
struct EventWait {
  std::string event;
  json::Value match;  // an object, empty when the line gives none
  std::uint32_t timeout_ms = kDefaultWaitMs;
};

// {"wait": {"tag": T, "timeout_ms": N}}
struct TagWait {
  Tag tag;
  std::uint32_t timeout_ms = kDefaultWaitMs;
};

using Line = std::variant<Request, EventWait, TagWait>;

// The request or wait of one line, or the text of its refusal.
std::expected<Line, std::string> parse_line(std::string_view line);

// True when `payload` is an object that holds every member of `match` (an
// object) with an equal value.
bool payload_matches(const json::Value& payload, const json::Value& match);

}  // namespace zazuv::ipc
