// The system's proxy for an address, decided here rather than inside
// libcurl so that a transfer knows whether the connected address is the
// target's or the proxy's.
//
// The environment comes first, by libcurl's own rules: no_proxy (or
// NO_PROXY) first, then "<scheme>_proxy" (for http only the lower-case name,
// since HTTP_PROXY may come from a CGI request header), then all_proxy or
// ALL_PROXY. When the environment names no proxy at all, the desktop's
// setting decides, read through libproxy (GNOME's and KDE's settings where
// their plugins are installed, a PAC file or WPAD where a runner is); a
// loopback address never goes to the desktop's proxy.

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <proxy.h>

#include "core/net/ascii.hpp"
#include "core/net/clip_url.hpp"
#include "core/net/http.hpp"

namespace zazuv::net {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// `host` and `pattern` as addresses, the pattern optionally "/bits".
std::optional<bool> ip_match(const std::string& host, std::string_view pattern) {
  std::string net(pattern);
  int bits = -1;
  if (auto slash = net.find('/'); slash != std::string::npos) {
    bits = std::atoi(net.c_str() + slash + 1);
    net.resize(slash);
  }
  unsigned char h[16], n[16];
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, host.c_str(), h) != 1) return std::nullopt;
  if (inet_pton(family, net.c_str(), n) != 1) return false;
  int len = family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > len) bits = len;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((h[byte] >> bit) & 1) != ((n[byte] >> bit) & 1)) return false;
  }
  return true;
}

bool no_proxy_matches(std::string host, std::string_view list) {
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < list.size() && list[j] != ',' && list[j] != ' ' && list[j] != '\t') ++j;
    std::string_view token = list.substr(i, j - i);
    i = j;
    if (token.empty()) continue;
    if (token == "*") return true;
    if (token.size() > 2 && token.front() == '[' && token.back() == ']') token = token.substr(1, token.size() - 2);
    if (auto ip = ip_match(host, token)) {
      if (*ip) return true;
      continue;
    }
    if (token.front() == '.') token.remove_prefix(1);
    while (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (token.empty()) continue;
    if (ascii::iequals(host, token)) return true;
    if (host.size() > token.size() && host[host.size() - token.size() - 1] == '.' &&
        ascii::iequals(std::string_view(host).substr(host.size() - token.size()), token))
      return true;
  }
  return false;
}

bool names_a_proxy() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (env(name) != nullptr) return true;
  return false;
}

bool is_loopback(std::string host) {
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (ascii::iequals(host, "localhost")) return true;
  if (host.size() > 10 && ascii::iequals(std::string_view(host).substr(host.size() - 10), ".localhost")) return true;
  for (const char* net : {"127.0.0.0/8", "::1", "::ffff:127.0.0.0/104"})
    if (ip_match(host, net).value_or(false)) return true;
  return false;
}

// libproxy's factory reads the desktop's configuration once and follows its
// changes; one serves the whole process and is never freed.
std::optional<std::string> desktop_proxy_for(const std::string& url) {
  static std::mutex lock;
  static pxProxyFactory* factory = nullptr;
  std::lock_guard guard(lock);
  if (factory == nullptr) factory = px_proxy_factory_new();
  if (factory == nullptr) return std::nullopt;
  char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
  if (proxies == nullptr) return std::nullopt;
  std::optional<std::string> chosen;
  for (char** p = proxies; *p != nullptr && !chosen; ++p) {
    if (auto proxy = proxy_for_curl(*p)) {
      if (proxy->empty()) break;  // direct
      chosen = std::move(*proxy);
    }
  }
  px_proxy_factory_free_proxies(proxies);
  return chosen;
}

}  // namespace

std::optional<std::string> proxy_for_curl(std::string_view answer) {
  auto sep = answer.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(answer.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view rest = answer.substr(sep + 3);
  if (scheme == "direct") return std::string();
  if (rest.empty()) return std::nullopt;
  // A SOCKS proxy of no stated version: SOCKS 5 with names resolved by the
  // proxy, which every current server speaks.
  if (scheme == "socks") scheme = "socks5h";
  for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == known) return scheme + "://" + std::string(rest);
  return std::nullopt;
}

std::optional<std::string> system_proxy_for(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return std::nullopt;
  const char* no_proxy = env("no_proxy");
  if (no_proxy == nullptr) no_proxy = env("NO_PROXY");
  if (no_proxy != nullptr && no_proxy_matches(url->host, no_proxy)) return std::nullopt;
  if (!names_a_proxy()) {
    if (is_loopback(url->host)) return std::nullopt;
    // Only the origin: a PAC script decides by host, and the path or query
    // of an address may carry a key.
    std::string origin = url->scheme + "://" + url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return desktop_proxy_for(origin + "/");
  }
  const char* proxy = nullptr;
  if (url->scheme == "http") {
    proxy = env("http_proxy");
  } else {
    proxy = env("https_proxy");
    if (proxy == nullptr) proxy = env("HTTPS_PROXY");
  }
  if (proxy == nullptr) proxy = env("all_proxy");
  if (proxy == nullptr) proxy = env("ALL_PROXY");
  if (proxy == nullptr) return std::nullopt;
  return std::string(proxy);
}

}  // namespace zazuv::net
