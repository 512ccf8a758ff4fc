#pragma once
// Absolute web addresses as the web clip accepts them, and the address
// rules of redirects and pictures: which hosts are local, which IP
// addresses are private.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::net {

// An absolute http(s) address after WHATWG URL parsing: scheme and host
// lower-cased (IDN hosts in their ASCII form, IPv4 numbers canonical, IPv6
// in brackets), the default port dropped, dot segments resolved.
struct ParsedUrl {
  std::string scheme;    // "http" or "https"
  std::string host;      // never empty
  std::optional<std::uint16_t> port;  // none for the scheme's default
  std::string username;  // percent-encoded, usually empty
  std::string password;
  std::string path;      // begins with "/"
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"
  bool has_userinfo() const { return !username.empty() || !password.empty(); }
  // The serialisation: scheme "://" [userinfo "@"] host [":" port] path
  // ["?" query] ["#" fragment].
  std::string href() const;
  // scheme "://" host [":" port] path: no user name, query or fragment,
  // for error texts that must hold no secret.
  std::string redacted() const;
};

// WHATWG parse of an absolute URL with a special scheme (http, https, ws,
// wss, ftp, file are recognised; only http and https are kept). None when
// it does not parse.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The clip address: trimmed, http or https, a host, no user name or
// password, the fragment removed. None is the failure `bad_url`.
std::optional<ParsedUrl> parse_clip_url(std::string_view text);

// IPv4: 0.0.0.0, 255.255.255.255, 10/8, 127/8, 172.16/12, 192.168/16,
// 169.254/16, 100.64/10; IPv6: ::, ::1, fc00::/7, fe80::/10; an IPv4-mapped
// IPv6 address by its IPv4 rules. `ip` is an address text (IPv6 without
// brackets); a text that is no address is not private.
bool is_private_ip(std::string_view ip);

// The host of `url` is local: an IP address (brackets removed) that
// is_private_ip holds for, or "localhost" / a name ending ".localhost"
// (trailing dots removed, ASCII case ignored). No host: not local.
bool is_local_host(std::string_view url);

// May a request that started at `start` be redirected to `target`? The
// target must be http(s) with a host; a local target only when the start is
// local too.
bool redirect_allowed(std::string_view start, std::string_view target);

}  // namespace zazuv::net
