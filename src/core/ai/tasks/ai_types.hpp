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
#include "core/ai/engine/failure.hpp"
#include "core/ai/engine/model_request.hpp"
#include "core/ai/provider_id.hpp"
#include "core/ai/settings.hpp"

namespace zazuv::ai {

using zazuv::AiSend;
using zazuv::AiFailure;
using zazuv::AiFailureKind;

// The failures after which sending more requests of the same job is pointless.
bool is_stop_failure(AiFailureKind kind);

using zazuv::AiModelRef;

enum class AiThink : std::uint8_t { low, medium, high };

using zazuv::ModelAnswer;
using zazuv::ModelPrompt;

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

constexpr auto json_enum(std::type_identity<AiThink>) {
  return json::enumeration<AiThink>("AiThink", "low", "medium", "high");
}

}  // namespace zazuv::ai

namespace zazuv::ai {
// The AI code's diagnostic line: "ai: " and the text.
void log_line(std::string_view text);
}  // namespace zazuv::ai
