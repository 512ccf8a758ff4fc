/*
 * Turns one input line into a request, an event wait or a tag wait, or into the text that says why
 * it was refused. The first member decides the path: "wait" hands its value to the wait reader,
 * anything else is read as a request. Both readers walk the members once, refuse unknown and
 * repeated keys, and check for required ones only after the walk. The comparison at the end serves
 * event waits: it decides whether an event's payload fits the wait's "match".
 */
#include "ipc/ipc_lines.hpp"

#include <fmt/format.h>

#include "base/clip_text.hpp"
#include "base/json/parse.hpp"
#include "base/json/writer.hpp"

namespace zazuv::ipc {

namespace {

std::expected<Tag, std::string> read_tag(const json::Value& v) {
  if (!v.is_string() && !(v.is_number() && v.as_number().is_integer())) {
    return std::unexpected("\"tag\" must be a string or an integer");
  }
  Tag tag;
  tag.key = json::write(v);
  // Only the message text is clipped. The key stays whole, because running requests are looked up
  // by it and reply lines repeat it.
  tag.text = util::clip_text(v.is_string() ? v.as_string() : tag.key);
  return tag;
}

std::expected<std::uint32_t, std::string> read_timeout(const json::Value& v) {
  // The kind is checked before the value is read as unsigned, and the range before the cast, so
  // the cast loses nothing: 4294967295 passes, 4294967296 is refused. 0 is accepted and makes a
  // wait that only looks at what has already happened.
  if (v.is_number() && v.as_number().is_integer() && v.as_number().kind() == json::Number::Kind::UInt &&
      v.as_number().as_uint() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(v.as_number().as_uint());
  }
  return std::unexpected("\"timeout_ms\" must be a whole number of milliseconds from 0 to 4294967295");
}

std::expected<Line, std::string> read_wait(json::Value spec) {
  constexpr std::string_view kShape =
      "a wait is {\"wait\": {\"event\": NAME, \"match\": OBJECT, \"timeout_ms\": N}} or "
      "{\"wait\": {\"tag\": T, \"timeout_ms\": N}}";
  if (!spec.is_object()) return std::unexpected(std::string(kShape));
  std::optional<std::string> event;
  std::optional<Tag> tag;
  std::optional<json::Value> match;
  std::optional<std::uint32_t> timeout;
  for (auto& m : spec.as_object()) {
    if (m.key == "event") {
      if (event) return std::unexpected("the wait gives \"event\" twice");
      if (!m.value.is_string()) return std::unexpected("\"event\" must be a string");
      event = m.value.as_string();
    } else if (m.key == "tag") {
      if (tag) return std::unexpected("the wait gives \"tag\" twice");
      auto t = read_tag(m.value);
      if (!t) return std::unexpected(t.error());
      tag = std::move(*t);
    } else if (m.key == "match") {
      if (match) return std::unexpected("the wait gives \"match\" twice");
      if (!m.value.is_object()) return std::unexpected("\"match\" must be a JSON object");
      match = std::move(m.value);
    } else if (m.key == "timeout_ms") {
      if (timeout) return std::unexpected("the wait gives \"timeout_ms\" twice");
      auto t = read_timeout(m.value);
      if (!t) return std::unexpected(t.error());
      timeout = *t;
    } else {
      return std::unexpected(fmt::format("unknown key \"{}\": {}", util::clip_text(m.key), kShape));
    }
  }
  // Equal means both or neither were given: {"timeout_ms": 5} compares false with false and is
  // refused, as is a wait with both an event and a tag.
  if (event.has_value() == tag.has_value()) return std::unexpected(std::string(kShape));
  if (tag) {
    // Refused even when the match is an empty object, since its presence is what counts.
    if (match) return std::unexpected("a wait for a tag takes no \"match\"");
    return TagWait{std::move(*tag), timeout.value_or(kDefaultWaitMs)};
  }
  // The match must be an object even when none was given, because the comparison reads its
  // members; an empty one accepts any payload.
  return EventWait{std::move(*event), match ? std::move(*match) : json::Value::object(), timeout.value_or(kDefaultWaitMs)};
}

}  // namespace

std::expected<Line, std::string> parse_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(fmt::format("not JSON: {}", parsed.error().to_string()));
  if (!parsed->is_object()) return std::unexpected("a request is a JSON object {\"cmd\": NAME, \"args\": OBJECT}");
  auto& members = parsed->as_object();
  // A "wait" that comes later, as in {"cmd": "a", "wait": {}}, is caught in the loop below with
  // the same refusal. An empty object also goes on to the loop and ends as a request without
  // "cmd".
  if (!members.empty() && members.front().key == "wait") {
    if (members.size() != 1) return std::unexpected("a wait line has only \"wait\"");
    return read_wait(std::move(members.front().value));
  }
  Request req;
  req.args = json::Value::object();
  // Separate flags are needed because the fields cannot show whether they were given: "cmd" may be
  // an empty string, and args already holds an object.
  bool have_cmd = false;
  bool have_args = false;
  for (auto& m : members) {
    if (m.key == "cmd") {
      if (have_cmd) return std::unexpected("the request gives \"cmd\" twice");
      if (!m.value.is_string()) return std::unexpected("\"cmd\" must be a string");
      req.cmd = std::move(m.value.as_string());
      have_cmd = true;
    } else if (m.key == "args") {
      if (have_args) return std::unexpected("the request gives \"args\" twice");
      if (!m.value.is_object()) return std::unexpected("\"args\" must be a JSON object");
      req.args = std::move(m.value);
      have_args = true;
    } else if (m.key == "tag") {
      if (req.tag) return std::unexpected("the request gives \"tag\" twice");
      auto t = read_tag(m.value);
      if (!t) return std::unexpected(t.error());
      req.tag = std::move(*t);
    } else if (m.key == "wait") {
      return std::unexpected("a wait line has only \"wait\"");
    } else {
      return std::unexpected(
          fmt::format("unknown key \"{}\": a request has only \"cmd\", \"args\" and \"tag\"", util::clip_text(m.key)));
    }
  }
  if (!have_cmd) return std::unexpected("the request has no \"cmd\"");
  return req;
}

namespace {

bool same_number(const json::Number& a, const json::Number& b) {
  using K = json::Number::Kind;
  // Two integers skip the conversion to double, which would make large neighbours such as
  // 9007199254740992 and 9007199254740993 equal.
  if (a.kind() == K::Float || b.kind() == K::Float) return a.as_double() == b.as_double();
  return a == b;
}

// JSON equality: numbers by value (1 and 1.0 alike), objects whatever the
// order of their members.
bool same_value(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) return same_number(a.as_number(), b.as_number());
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_value(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // The loop looks only for a's members in b, so without the size check extra members of b would
    // go unnoticed.
    if (a.as_object().size() != b.as_object().size()) return false;
    for (const auto& m : a.as_object()) {
      const json::Value* other = b.find(m.key);
      if (!other || !same_value(m.value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

bool payload_matches(const json::Value& payload, const json::Value& match) {
  // A payload that is no object, such as a string or null, fits only an empty match.
  if (!payload.is_object()) return match.as_object().empty();
  for (const auto& m : match.as_object()) {
    const json::Value* got = payload.find(m.key);
    // Extra members are allowed at the top level only; nested values must be equal in full. The
    // match {"a": {"b": 1}} fits {"a": {"b": 1}, "c": 2} but not {"a": {"b": 1, "c": 2}}.
    if (!got || !same_value(*got, m.value)) return false;
  }
  return true;
}

}  // namespace zazuv::ipc
