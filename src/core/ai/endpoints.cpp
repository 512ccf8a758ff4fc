/*
 * Checks the name and address of a user's custom AI endpoint and derives the URLs that requests go
 * to. check_base_url gives an address its normal form, api_base reduces an address to the part
 * that request paths hang on, and request_url and models_url append those paths. resolve_custom
 * applies that derivation to stored settings. No state is kept here; bad input comes back as an
 * Invalid error or an empty optional.
 */
#include "core/ai/endpoints.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/net/ascii.hpp"
#include "core/net/clip_url.hpp"
#include "core/net/service_settings.hpp"

namespace zazuv::endpoint {
namespace {

constexpr std::size_t kMaxUrl = 2048;
constexpr std::size_t kMaxName = 40;

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The first ending of `path` found among `endings`, removed.
bool strip_ending(std::string& path, std::initializer_list<std::string_view> endings) {
  for (auto e : endings) {
    if (path.ends_with(e)) {
      path.resize(path.size() - e.size());
      return true;
    }
  }
  return false;
}

}  // namespace

ProviderEndpoints default_bases() {
  const auto& s = net::service_settings();
  // The values are matched to ProviderEndpoints by position, and all its fields are strings, so a
  // swapped pair would still compile.
  return {s.anthropic, s.openai, s.gemini, s.openrouter, s.openai_signin, s.openai_issuer};
}

Result<std::string> check_name(std::string_view text) {
  const std::string name = unicode::trim_white_space(text);
  const std::u32string chars = unicode::to_utf32(name);
  // The length is counted in code points after trimming, not in bytes: 40 two-byte letters pass
  // although they take 80 bytes.
  bool ok = !chars.empty() && chars.size() <= kMaxName;
  for (char32_t c : chars) {
    const auto type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) ok = false;
  }
  if (!ok) return std::unexpected(CoreError::Invalid("the name is 1–40 characters with no control or format characters"));
  return name;
}

Result<std::string> check_base_url(std::string_view text) {
  const auto refuse = [] {
    return std::unexpected(CoreError::Invalid(
        "the base URL must be http(s)://host[:port][/path] with no query, fragment or user name"));
  };
  const std::string_view trimmed = net::ascii::trim(text);
  if (trimmed.empty() || unicode::to_utf32(trimmed).size() > kMaxUrl) return refuse();
  // This looks at the raw text, so one of these characters anywhere refuses the address, even an
  // "@" inside the path or a "?" with nothing after it.
  if (trimmed.find_first_of("@?#") != std::string_view::npos) return refuse();
  auto url = net::parse_url(trimmed);
  if (!url || url->host.empty() || url->has_userinfo() || url->query || url->fragment) return refuse();
  std::string out(strip_trailing_slashes(url->href()));
  // The first length check counted the code points of the typed text; this one counts the bytes of
  // the normal form, which is what callers get.
  if (out.size() > kMaxUrl) return refuse();
  return out;
}

std::string_view format_word(AiEndpointFormat format) { return json::enum_text(format); }

std::optional<AiEndpointFormat> parse_format(std::string_view word) {
  return json::enum_from_text<AiEndpointFormat>(word);
}

std::string api_base(AiEndpointFormat format, std::string_view base_url) {
  const std::string_view base = strip_trailing_slashes(base_url);
  const auto scheme_end = base.find("://");
  // The search starts after "://", or the slashes of the scheme would be taken for the start of
  // the path.
  const auto path_start = base.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  const std::string origin(base.substr(0, path_start));
  std::string path(path_start == std::string_view::npos ? std::string_view{} : base.substr(path_start));
  if (format == AiEndpointFormat::anthropic_messages) {
    strip_ending(path, {"/v1/messages", "/v1/models", "/v1"});
  } else if (!strip_ending(path, {"/chat/completions", "/models"}) && path.empty()) {
    path = "/v1";
  }
  return origin + path;
}

std::string request_url(AiEndpointFormat format, std::string_view api_base) {
  return format == AiEndpointFormat::anthropic_messages ? fmt::format("{}/v1/messages", api_base)
                                                        : fmt::format("{}/chat/completions", api_base);
}

std::string models_url(AiEndpointFormat format, std::string_view api_base) {
  return format == AiEndpointFormat::anthropic_messages ? fmt::format("{}/v1/models?limit=1000", api_base)
                                                        : fmt::format("{}/models", api_base);
}

// Only the front entry counts: if its format word is unknown the result is none, and later entries
// are not tried.
std::optional<ResolvedEndpoint> resolve_custom(const AiFile& file) {
  if (file.endpoints.empty()) return std::nullopt;
  const AiEndpoint& e = file.endpoints.front();
  auto format = parse_format(e.format);
  if (!format) return std::nullopt;
  return ResolvedEndpoint{e.id, api_base(*format, e.base_url), *format, settings::is_local_url(e.base_url)};
}

std::string custom_key(std::string_view id) { return fmt::format("custom:{}", id); }

std::optional<UrlOrigin> origin_of(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url || url->host.empty()) return std::nullopt;
  std::uint16_t port = 0;
  if (url->port) {
    port = *url->port;
  } else if (url->scheme == "http") {
    port = 80;
  } else if (url->scheme == "https") {
    port = 443;
  } else {
    return std::nullopt;
  }
  return UrlOrigin{url->scheme, net::ascii::lower(url->host), port};
}

}  // namespace zazuv::endpoint
