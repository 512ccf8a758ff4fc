// The entry point by which OpenSSL loads the hybrid group as a module
// (openssl s_server -provider-path DIR -provider zazuvpq -provider default).

#include <openssl/core.h>

#include "core/tls_pq/provider_dispatch.hpp"

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE* handle,
                                                                         const OSSL_DISPATCH* in,
                                                                         const OSSL_DISPATCH** out,
                                                                         void** provctx) {
  return zazuv::tls_pq::provider_init(handle, in, out, provctx);
}
