/*
 * Turns an error answer from an AI provider into an AiFailure kind with a short detail text.
 * classify_error reads the JSON body for an error code and a message, and lets a known code decide
 * before a phrase in the message, and a phrase before the HTTP status. The custom provider has
 * rules of its own that return earlier. classify_stream_error handles errors that come without a
 * status, so it has only the code to go by. retry_after_secs separately reads how long the server
 * asks to wait.
 */
#include "core/ai/engine/classify.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/parse.hpp"

namespace zazuv::http {
namespace {

using K = AiFailureKind;

// Matched whole and case-sensitively by classify_code. The array size has to equal the number of
// rows: a larger one would compile and add rows with an empty code.
constexpr std::array<std::pair<std::string_view, K>, 33> kCodes = {{
    {"subscription_sharing_user_not_eligible", K::not_eligible},
    {"subscription_sharing_usage_limit_exceeded", K::usage_limit},
    {"subscription_sharing_usage_unavailable", K::unavailable},
    {"subscription_sharing_user_unavailable", K::unavailable},
    {"subscription_sharing_unsupported_capability", K::unsupported},
    {"subscription_sharing_route_not_supported", K::unsupported},
    {"subscription_sharing_invalid_user", K::auth_failed},
    {"insufficient_quota", K::usage_limit},
    {"billing_hard_limit_reached", K::usage_limit},
    {"invalid_api_key", K::auth_failed},
    {"invalid_authentication", K::auth_failed},
    {"model_not_found", K::model_not_found},
    {"context_length_exceeded", K::context_too_long},
    {"string_above_max_length", K::context_too_long},
    {"exceed_context_size_error", K::context_too_long},
    {"NotFoundError", K::model_not_found},
    {"rate_limit_exceeded", K::rate_limited},
    {"server_error", K::unavailable},
    {"overloaded_error", K::unavailable},
    {"api_error", K::unavailable},
    {"authentication_error", K::auth_failed},
    {"permission_error", K::auth_failed},
    {"rate_limit_error", K::rate_limited},
    {"not_found_error", K::model_not_found},
    {"request_too_large", K::context_too_long},
    {"billing_error", K::usage_limit},
    {"RESOURCE_EXHAUSTED", K::rate_limited},
    {"UNAUTHENTICATED", K::auth_failed},
    {"PERMISSION_DENIED", K::auth_failed},
    {"NOT_FOUND", K::model_not_found},
    {"UNAVAILABLE", K::unavailable},
    {"INTERNAL", K::unavailable},
    {"DEADLINE_EXCEEDED", K::timeout},
}};

// The last resort, when neither a code nor a phrase decided. Whatever is not listed, such as 400,
// counts as unsupported.
K status_kind(long status) {
  if (status == 401 || status == 403) return K::auth_failed;
  if (status == 402) return K::usage_limit;
  if (status == 404) return K::model_not_found;
  if (status == 408) return K::timeout;
  if (status == 413) return K::context_too_long;
  if (status == 429) return K::rate_limited;
  if (status >= 500 && status <= 599) return K::unavailable;
  return K::unsupported;
}

bool code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are. The phrases
// searched for are therefore written in lower case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const std::string* text_of(const json::Value* v) { return v && v->is_string() ? &v->as_string() : nullptr; }

// The message: under `error` its text or its `message`; otherwise the
// body's `message`, else its `detail`.
std::string message_of(const json::Value& body) {
  if (const auto* err = body.find("error")) {
    if (const auto* s = text_of(err)) return *s;
    if (const auto* s = text_of(err->find("message"))) return *s;
    // An `error` without readable text ends the search here, whereas custom_message goes on to the
    // body's own `message`.
    return {};
  }
  if (const auto* s = text_of(body.find("message"))) return *s;
  if (const auto* s = text_of(body.find("detail"))) return *s;
  return {};
}

// The custom endpoint's own reading: the `error` text, its `message`, else
// the body's `message`.
std::string custom_message(const json::Value& body) {
  if (const auto* err = body.find("error")) {
    if (const auto* s = text_of(err)) return *s;
    if (const auto* s = text_of(err->find("message"))) return *s;
  }
  if (const auto* s = text_of(body.find("message"))) return *s;
  return {};
}

}  // namespace

std::optional<AiFailureKind> classify_code(std::string_view word) {
  // This prefix stands for a whole family of codes, so it is tested apart from the exact matches
  // in the table.
  if (word.starts_with("chatpass_v2_")) return K::auth_failed;
  for (const auto& [code, kind] : kCodes)
    if (code == word) return kind;
  return std::nullopt;
}

// Gives the first usable word, whether or not classify_code knows it. With
// {"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}} the numeric code is passed over and the
// status word is returned.
std::optional<std::string> error_code(const json::Value& value) {
  const json::Value* holder = &value;
  // A null `error` counts as absent and the value itself is searched. An `error` that is plain
  // text gives no code at all.
  if (const auto* err = value.find("error"); err && !err->is_null()) holder = err;
  if (!holder->is_object()) return std::nullopt;
  for (std::string_view key : {"code", "type", "status"}) {
    const auto* s = text_of(holder->find(key));
    // The word "error" names no cause, so the next key is tried. The limit of 64 characters and
    // code_char keep free text out of the failure detail.
    if (!s || s->empty() || *s == "error" || s->size() >= 65) continue;
    bool ok = true;
    for (char c : *s) ok = ok && code_char(c);
    if (ok) return *s;
  }
  return std::nullopt;
}

AiFailure classify_error(AiProviderId provider, long status, std::string_view body_text) {
  json::Value body;
  // A body that does not parse is no failure here: `body` keeps its default and the status is left
  // to decide.
  if (auto parsed = json::parse(body_text)) body = std::move(*parsed);
  auto code = error_code(body);
  std::string message = lower(message_of(body));
  std::string detail = code ? fmt::format("HTTP {} {}", status, *code) : fmt::format("HTTP {}", status);
  std::optional<K> code_kind = code ? classify_code(*code) : std::nullopt;
  std::optional<K> phrase;
  bool general = true;
  if (provider == AiProviderId::openrouter) {
    // "No endpoints found matching your data policy" also contains the shorter phrase tested
    // below, so the routing case has to come first.
    if (has(message, "no allowed providers") || has(message, "data policy") || has(message, "requested parameters") ||
        (has(message, "no endpoints found") && has(message, "matching")))
      phrase = K::no_route;
    else if (has(message, "no endpoints found"))
      phrase = K::model_not_found;
    // Messages for this provider are not tested against the general phrases; without a match
    // above, the code or the status decides.
    general = false;
  } else if (provider == AiProviderId::custom) {
    if (status >= 300 && status <= 399) return {K::endpoint_not_found, detail};
    // A 404 here can mean a wrong address or a missing model, so the message settles it: "model
    // 'x' not found" gives model_not_found, "404 page not found" gives endpoint_not_found. A known
    // code of another kind skips this and keeps its own meaning.
    if ((status == 404 || status == 405) && (!code_kind || *code_kind == K::model_not_found)) {
      std::string m = lower(custom_message(body));
      bool model = has(m, "model") && (has(m, "not found") || has(m, "does not exist"));
      return {model ? K::model_not_found : K::endpoint_not_found, detail};
    }
  }
  if (general) {
    if (provider == AiProviderId::ollama && has(message, "not found"))
      phrase = K::model_not_found;
    else if (has(message, "prompt is too long") || has(message, "context length") || has(message, "context size") ||
             has(message, "maximum context"))
      phrase = K::context_too_long;
    else if (has(message, "api key not valid"))
      phrase = K::auth_failed;
  }
  // A code is more exact than the status: a 429 with insufficient_quota becomes usage_limit, not
  // rate_limited.
  K kind = code_kind ? *code_kind : phrase ? *phrase : status_kind(status);
  return {kind, detail};
}

AiFailure classify_stream_error(const json::Value& value) {
  auto code = error_code(value);
  std::optional<K> kind = code ? classify_code(*code) : std::nullopt;
  // With no status to fall back on, a missing or unknown code becomes unavailable; an unknown one
  // is still kept as the detail.
  return {kind.value_or(K::unavailable), code};
}

// Accepts whole seconds only: " +20 " gives 20, while a date, a negative number or an empty value
// gives none. The result is not capped here, so the caller has to apply its own limit.
std::optional<std::uint64_t> retry_after_secs(long status, std::optional<std::string_view> retry_after,
                                              std::string_view body) {
  // The body is searched as raw text, so an overload error counts even under another status.
  if (!(status == 429 || status == 503 || status == 529 || has(body, "overloaded_error"))) return std::nullopt;
  if (!retry_after) return std::nullopt;
  std::string_view v = *retry_after;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // std::from_chars takes no plus sign, so a single one is removed first; a second one fails the
  // digit check.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Digits alone can still overflow 64 bits, and such a value is refused, not clamped.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

void log_line(std::string_view text) { util::warn(fmt::format("ai: {}", text)); }

}  // namespace zazuv::http
