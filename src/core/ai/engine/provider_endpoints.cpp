/*
 * Reads the provider base addresses from the service settings and forms request and model list
 * addresses by appending a path that depends on the endpoint format.
 */
#include "core/ai/engine/provider_endpoints.hpp"

#include "core/net/service_settings.hpp"

namespace zazuv::endpoint {

ProviderEndpoints default_bases() {
  const auto& s = net::service_settings();
  // Filled by position, so this order must follow that of ProviderEndpoints.
  return {s.anthropic, s.openai, s.gemini, s.openrouter, s.openai_signin, s.openai_issuer};
}

std::string request_url(AiEndpointFormat format, std::string_view api_base) {
  std::string out(api_base);
  out += format == AiEndpointFormat::anthropic_messages ? "/v1/messages" : "/chat/completions";
  return out;
}

std::string models_url(AiEndpointFormat format, std::string_view api_base) {
  std::string out(api_base);
  out += format == AiEndpointFormat::anthropic_messages ? "/v1/models?limit=1000" : "/models";
  return out;
}

}  // namespace zazuv::endpoint
