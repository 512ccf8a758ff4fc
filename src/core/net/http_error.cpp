/*
 * Small helpers around HTTP answers: header lookup, the words for errors and the decision on one
 * redirect. They keep no state of their own.
 */
#include <cctype>

#include "core/net/http.hpp"

namespace zazuv::net {

// The view points into `headers`, so it holds only while that vector and its strings stay
// unchanged.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::bad_url: return "bad_url";
    case ErrorKind::resolve: return "resolve";
    case ErrorKind::connect: return "connect";
    case ErrorKind::offline: return "offline";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::peer: return "peer";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::stopped: return "stopped";
    case ErrorKind::http: return "http";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn about a
  // kind left out above.
  return "offline";
}

std::string Error::chain_text() const {
  std::string out = message;
  for (const auto& c : causes) {
    out += ": ";
    out += c;
  }
  return out;
}

std::optional<std::string_view> judge_redirect(const RedirectRule& rule, std::string_view target,
                                               const std::vector<std::string>& visited) {
  // `visited` counts the start too: with limit 5 the fifth redirect sees 5 entries and passes, the
  // next sees 6 and fails. Tested first, so `allow` is not asked about a hop over the limit.
  if (visited.size() > rule.limit) return kTooManyRedirects;
  if (visited.empty()) return std::nullopt;
  if (rule.allow && !rule.allow(visited.front(), target)) return kRedirectRefused;
  return std::nullopt;
}

}  // namespace zazuv::net
