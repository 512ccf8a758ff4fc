#pragma once
// Address texts as the clip handles them after the fetch client accepted
// the page: the parts of an absolute address, relative links resolved
// against the page, and the host and last path segment of an address.

#include <optional>
#include <string>
#include <string_view>

namespace zazuv::clip {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// An address with a scheme; none for a relative reference.
std::optional<UrlParts> split_absolute(std::string_view url);
// The link as an absolute address seen from `base` (RFC 3986 resolution
// with dot segments removed). Links with a scheme come back as written;
// none when neither gives an absolute address.
std::optional<std::string> resolve_link(std::string_view base, std::string_view link);
// The host of an absolute address, lower-cased, without user information
// or port; IPv6 literals keep their brackets. Empty when there is none.
std::string url_host(std::string_view url);
// The last path segment, percent-decoded and read as UTF-8 with
// replacement characters.
std::string path_file_name(std::string_view url);
// True for an absolute http or https address with a host.
bool is_web_address(std::string_view url);

}  // namespace zazuv::clip
