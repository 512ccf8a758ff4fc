#include "core/net/crypto_provider.hpp"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"

#include "core/tls_pq/provider.hpp"

namespace zazuv::net {
namespace {

std::once_flag g_once;
bool g_installed = false;

// A provider that cannot be built costs the hybrid group, not the
// connection: transfers then offer the TLS layer's default groups.
void install_once() {
  auto built = tls_pq::build_provider();
  if (built) {
    g_installed = true;
    return;
  }
  util::warn(fmt::format("the hybrid key exchange is not available: {}", built.error().message()));
}

}  // namespace

bool install_crypto_provider() {
  std::call_once(g_once, install_once);
  return g_installed;
}

std::string_view offered_groups() {
  if (install_crypto_provider()) return tls_pq::kClientGroups;
  return {};
}

}  // namespace zazuv::net
