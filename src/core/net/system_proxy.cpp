// The proxy of the environment, decided here rather than inside libcurl so
// that a transfer knows whether the connected address is the target's or
// the proxy's. The rules are libcurl's own: no_proxy (or NO_PROXY) first,
// then "<scheme>_proxy" (for http only the lower-case name, since
// HTTP_PROXY may come from a CGI request header), then all_proxy or
// ALL_PROXY.

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

std::optional<std::string> system_proxy_for(std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return std::nullopt;
  const char* no_proxy = env("no_proxy");
  if (no_proxy == nullptr) no_proxy = env("NO_PROXY");
  if (no_proxy != nullptr && no_proxy_matches(url->host, no_proxy)) return std::nullopt;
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
