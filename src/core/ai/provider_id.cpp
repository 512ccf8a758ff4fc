/*
 * Turns provider ids into words and back through one table, indexed by the enum's value.
 */
#include "core/ai/provider_id.hpp"

#include <array>

namespace zazuv::settings {
namespace {
// Must keep the order of AiProviderId: both directions take the position as the value.
constexpr std::array<std::string_view, 7> kWords = {
    "anthropic", "openai", "gemini", "openrouter", "chatgpt", "ollama", "custom"};
}

std::string_view provider_id(AiProviderId id) { return kWords[static_cast<size_t>(id)]; }

std::optional<AiProviderId> parse_provider_id(std::string_view word) {
  for (size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<AiProviderId>(i);
  return std::nullopt;
}

}  // namespace zazuv::settings
