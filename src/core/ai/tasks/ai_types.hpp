#pragma once
// The request side of AI work as the tasks and the story memory see it: what
// one model request carries, what it gives back, how it fails, and the one
// call that sends it. The request engine answers that call; tests answer it
// with scripted replies.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv::ai {

// The kinds of project text a request may carry and a consent may cover,
// in their sort order.
enum class AiSend : std::uint8_t { scene_titles, scene_text, synopses, codex_entries, lore_entries };

enum class AiFailureKind : std::uint8_t {
  no_credentials, auth_failed, signin_expired, plan_usage_disabled, not_eligible, usage_limit,
  rate_limited, unavailable, network, timeout, bad_response, out_of_room, no_route, model_not_found,
  context_too_long, unsupported, consent_required, cancelled, denied, not_available_yet,
  endpoint_not_found,
};

struct AiFailure {
  AiFailureKind kind = AiFailureKind::network;
  std::optional<std::string> detail;
};

// The failures after which sending more requests of the same job is pointless.
bool is_stop_failure(AiFailureKind kind);

struct AiModelRef {
  AiProviderId provider = AiProviderId::anthropic;
  std::string model;
  bool operator==(const AiModelRef&) const = default;
};

enum class AiThink : std::uint8_t { low, medium, high };

struct ModelPrompt {
  std::string model;
  std::string instructions;
  std::string text;
  std::optional<std::string> context;
  std::uint32_t max_output = 0;
  std::uint8_t think = 0;  // 0 none chosen, 1 low, 2 medium, 3 high
};

struct ModelAnswer {
  std::string text;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_tokens = 0;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline bool is_set(const CancelFlag& f) { return f && f->load(); }

using ModelResult = std::expected<ModelAnswer, AiFailure>;
// Sends one prepared request and waits for its whole answer; watches the
// flag while it waits.
using ModelCall = std::function<ModelResult(const ModelPrompt&, const CancelFlag&)>;

// One token per CJK, kana or hangul character, one per four other
// characters (rounded up); saturates.
std::uint32_t estimate_tokens(std::string_view text);
std::uint32_t prompt_tokens(const ModelPrompt& prompt);
std::uint32_t add_sat(std::uint32_t a, std::uint64_t b);

}  // namespace zazuv::ai

namespace zazuv::ai {

constexpr auto json_enum(std::type_identity<AiSend>) {
  return json::enumeration<AiSend>("AiSend", "scene_titles", "scene_text", "synopses", "codex_entries",
                                   "lore_entries");
}

constexpr auto json_enum(std::type_identity<AiFailureKind>) {
  return json::enumeration<AiFailureKind>(
      "AiFailureKind", "no_credentials", "auth_failed", "signin_expired", "plan_usage_disabled", "not_eligible",
      "usage_limit", "rate_limited", "unavailable", "network", "timeout", "bad_response", "out_of_room", "no_route",
      "model_not_found", "context_too_long", "unsupported", "consent_required", "cancelled", "denied",
      "not_available_yet", "endpoint_not_found");
}

constexpr auto json_enum(std::type_identity<AiThink>) {
  return json::enumeration<AiThink>("AiThink", "low", "medium", "high");
}

constexpr auto json_record(std::type_identity<AiModelRef>) {
  return json::record<AiModelRef>("AiModelRef", json::field("provider", &AiModelRef::provider),
                                  json::field("model", &AiModelRef::model));
}

}  // namespace zazuv::ai

namespace zazuv::ai {
// The AI code's diagnostic line: "ai: " and the text.
void log_line(std::string_view text);
}  // namespace zazuv::ai
