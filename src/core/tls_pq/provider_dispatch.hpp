#pragma once
// The OpenSSL provider entry point of the hybrid group, shared by the
// in-process provider and the loadable module built for the tests.

#include <openssl/core.h>

namespace zazuv::tls_pq {

inline constexpr const char* kProviderName = "zazuvpq";

int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                  void** provctx);

// The operation tables of the group's key management and key encapsulation.
extern const OSSL_DISPATCH kKeymgmtFunctions[];
extern const OSSL_DISPATCH kKemFunctions[];

// An operation as the dispatch table's untyped function pointer.
template <typename F>
void (*as_dispatch(F* f))(void) {
  return reinterpret_cast<void (*)(void)>(f);
}

// Puts an error on OpenSSL's queue for the TLS layer to report.
void raise_error(bool peer_fault, const char* text);

}  // namespace zazuv::tls_pq
