#include "core/tls_pq/provider.hpp"

#include <openssl/provider.h>

#include "core/tls_pq/openssl_error.hpp"
#include "core/tls_pq/provider_dispatch.hpp"

namespace zazuv::tls_pq {

namespace {

// The loaded providers stay referenced for the life of the process.
OSSL_PROVIDER* g_ours = nullptr;
OSSL_PROVIDER* g_default = nullptr;

Result<void> install() {
  if (OSSL_PROVIDER_add_builtin(nullptr, kProviderName, provider_init) != 1) {
    return fail(openssl_error("the hybrid key exchange provider could not be added"));
  }
  g_ours = OSSL_PROVIDER_load(nullptr, kProviderName);
  if (g_ours == nullptr) return fail(openssl_error("the hybrid key exchange provider could not be loaded"));
  // Loading a provider by name turns off OpenSSL's fallback to "default",
  // which holds X25519, the certificates' algorithms and the ciphers.
  g_default = OSSL_PROVIDER_load(nullptr, "default");
  if (g_default == nullptr) return fail(openssl_error("OpenSSL's default provider could not be loaded"));
  return {};
}

}  // namespace

Result<void> build_provider() {
  static const Result<void> installed = install();
  return installed;
}

}  // namespace zazuv::tls_pq
