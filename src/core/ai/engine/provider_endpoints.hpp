#pragma once
// Where AI requests go: the built-in base addresses of the cloud providers
// and the resolved form of the user's custom endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

// Scheme and host of each service, no path, no trailing "/".
struct ProviderEndpoints {
  std::string anthropic;
  std::string openai;
  std::string gemini;
  std::string openrouter;
  std::string signin;  // base of every account sign-in request
  std::string issuer;  // expected issuer of id tokens
  bool operator==(const ProviderEndpoints&) const = default;
};

enum class AiEndpointFormat : std::uint8_t { openai_chat, anthropic_messages };

constexpr auto json_enum(std::type_identity<AiEndpointFormat>) {
  return json::enumeration<AiEndpointFormat>("AiEndpointFormat", "openai_chat", "anthropic_messages");
}

// What a request needs of the first saved custom endpoint.
struct ResolvedEndpoint {
  std::string id;
  std::string api_base;
  AiEndpointFormat format = AiEndpointFormat::openai_chat;
  bool local = false;
  bool operator==(const ResolvedEndpoint&) const = default;
};

namespace endpoint {
// The build's base addresses (replaced by the test settings in test builds).
ProviderEndpoints default_bases();
// "{api_base}/v1/messages" or "{api_base}/chat/completions".
std::string request_url(AiEndpointFormat format, std::string_view api_base);
// "{api_base}/v1/models?limit=1000" or "{api_base}/models".
std::string models_url(AiEndpointFormat format, std::string_view api_base);
}  // namespace endpoint

}  // namespace zazuv
