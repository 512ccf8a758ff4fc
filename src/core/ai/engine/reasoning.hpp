#pragma once
// Reasoning: the one setting a request carries for the thinking level the
// writer asked for, the tokens thinking may take, the removal of reasoning
// blocks a model wrote into its answer, and token estimates of texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ai/engine/model_request.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv {

namespace reasoning {

// Rank 0..6 of none, minimal, low, medium, high, xhigh, max.
std::optional<std::size_t> parse_effort(std::string_view word);
// The effort word of a thinking level 0..3: none, low, medium, high.
std::string_view level_word(std::uint8_t think);
std::optional<ReasoningChoice> choice_for(AiProviderId provider, std::string_view model_id,
                                          const std::optional<ReasoningCaps>& caps, std::uint8_t think);
std::optional<std::string> choose_effort(std::span<const std::string> efforts, bool mandatory,
                                         std::string_view wanted);
std::uint32_t thinking_reserve(AiProviderId provider, std::string_view model_id,
                               const std::optional<ReasoningCaps>& caps, std::uint8_t think);
std::string strip_think(std::string_view text, bool lenient);

}  // namespace reasoning

namespace engine {
// One token per CJK, kana or Hangul character, one per four others (rounded up).
std::uint32_t estimate_tokens(std::string_view text);
}  // namespace engine

}  // namespace zazuv
