/*
 * Tries to build the TLS provider once per process and remembers whether that worked.
 * offered_groups makes the attempt itself, so callers need no set-up call, and gives an empty view
 * without a provider.
 */
#include "core/net/crypto_provider.hpp"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/error.hpp"

#if __has_include("core/tls_pq/provider.hpp")
#include "core/tls_pq/provider.hpp"
#define ZAZUV_HAVE_TLS_PQ 1
#else
#define ZAZUV_HAVE_TLS_PQ 0
#endif

namespace zazuv::net {
namespace {

std::once_flag g_once;
bool g_installed = false;

void install_once() {
#if ZAZUV_HAVE_TLS_PQ
  auto built = tls_pq::build_provider();
  if (built) {
    g_installed = true;
    return;
  }
  util::warn(fmt::format("the hybrid key exchange is not available: {}", built.error().message()));
#else
  util::warn("the hybrid key exchange is not available: no provider in this build");
#endif
}

}  // namespace

bool install_crypto_provider() {
  std::call_once(g_once, install_once);
  // call_once has returned by now, so g_installed no longer changes and needs no lock.
  return g_installed;
}

std::string_view offered_groups() {
#if ZAZUV_HAVE_TLS_PQ
  if (install_crypto_provider()) return tls_pq::kClientGroups;
#else
  install_crypto_provider();
#endif
  return {};
}

}  // namespace zazuv::net
