#pragma once
// What every failed AI operation gives: one of 21 kinds and an optional
// short detail. The detail never holds a key or a token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class AiFailureKind : std::uint8_t {
  no_credentials, auth_failed, signin_expired, plan_usage_disabled, not_eligible, usage_limit,
  rate_limited, unavailable, network, timeout, bad_response, out_of_room, no_route, model_not_found,
  context_too_long, unsupported, consent_required, cancelled, denied, not_available_yet,
  endpoint_not_found,
};

constexpr auto json_enum(std::type_identity<AiFailureKind>) {
  return json::enumeration<AiFailureKind>(
      "AiFailureKind", "no_credentials", "auth_failed", "signin_expired", "plan_usage_disabled",
      "not_eligible", "usage_limit", "rate_limited", "unavailable", "network", "timeout", "bad_response",
      "out_of_room", "no_route", "model_not_found", "context_too_long", "unsupported", "consent_required",
      "cancelled", "denied", "not_available_yet", "endpoint_not_found");
}

struct AiFailure {
  AiFailureKind kind = AiFailureKind::network;
  std::optional<std::string> detail;
  bool operator==(const AiFailure&) const = default;
};

inline AiFailure ai_failure(AiFailureKind kind) { return {kind, std::nullopt}; }
inline AiFailure ai_failure(AiFailureKind kind, std::string detail) { return {kind, std::move(detail)}; }

namespace http {
// The stored word ("rate_limited").
std::string_view failure_word(AiFailureKind kind);
// The CamelCase name used in log lines ("RateLimited").
std::string_view failure_name(AiFailureKind kind);
}  // namespace http

}  // namespace zazuv
