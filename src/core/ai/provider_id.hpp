#pragma once
// The AI providers, in their fixed order, and their words.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/record.hpp"

namespace zazuv {

enum class AiProviderId : std::uint8_t { anthropic, openai, gemini, openrouter, chatgpt, ollama, custom };

constexpr auto json_enum(std::type_identity<AiProviderId>) {
  return json::enumeration<AiProviderId>("AiProviderId", "anthropic", "openai", "gemini", "openrouter",
                                         "chatgpt", "ollama", "custom");
}

}  // namespace zazuv

namespace zazuv::settings {

std::string_view provider_id(AiProviderId id);
// The provider a word names exactly, or none.
std::optional<AiProviderId> parse_provider_id(std::string_view word);

}  // namespace zazuv::settings
