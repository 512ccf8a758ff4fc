#pragma once
// Where AI requests go: the built-in base addresses of the cloud providers
// (settings of the build) and the user's custom endpoint, with the checks of
// its name and address and the addresses derived from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "core/ai/settings.hpp"

namespace zazuv {

// The built-in base addresses: scheme and host, no path, no trailing "/".
struct ProviderEndpoints {
  std::string anthropic;
  std::string openai;
  std::string gemini;
  std::string openrouter;
  std::string signin;  // base of every account sign-in request
  std::string issuer;  // expected issuer of id tokens
  bool operator==(const ProviderEndpoints&) const = default;
};

// The wire formats a custom endpoint can speak.
enum class AiEndpointFormat : std::uint8_t { openai_chat, anthropic_messages };

constexpr auto json_enum(std::type_identity<AiEndpointFormat>) {
  return json::enumeration<AiEndpointFormat>("AiEndpointFormat", "openai_chat", "anthropic_messages");
}

// What a request needs of the first stored endpoint.
struct ResolvedEndpoint {
  std::string id;
  std::string api_base;
  AiEndpointFormat format = AiEndpointFormat::openai_chat;
  bool local = false;
  bool operator==(const ResolvedEndpoint&) const = default;
};

// Scheme, lower-cased host and port (explicit, else the scheme's default).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const UrlOrigin&) const = default;
};

}  // namespace zazuv

namespace zazuv::endpoint {

// From the build settings (replaced by ZAZUV_TEST_SETTINGS in test builds).
ProviderEndpoints default_bases();

// Trimmed, 1-40 characters, none of them control or format characters;
// else Invalid "the name is 1–40 characters with no control or format characters".
Result<std::string> check_name(std::string_view text);
// The normal form of an http(s) base address with an optional path; else
// Invalid "the base URL must be http(s)://host[:port][/path] with no query,
// fragment or user name".
Result<std::string> check_base_url(std::string_view text);

std::string_view format_word(AiEndpointFormat format);
std::optional<AiEndpointFormat> parse_format(std::string_view word);
// The base that request paths are appended to.
std::string api_base(AiEndpointFormat format, std::string_view base_url);
std::string request_url(AiEndpointFormat format, std::string_view api_base);
std::string models_url(AiEndpointFormat format, std::string_view api_base);
// The first stored endpoint, or none when there is none or its format word
// is unknown.
std::optional<ResolvedEndpoint> resolve_custom(const AiFile& file);
// The key-store entry of an endpoint's key: "custom:{id}".
std::string custom_key(std::string_view id);
std::optional<UrlOrigin> origin_of(std::string_view text);

}  // namespace zazuv::endpoint
