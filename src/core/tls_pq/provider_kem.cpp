// Key encapsulation of the hybrid group, as the TLS 1.3 layer drives it: a
// server encapsulates to the client's share (its output is the server
// share), a client decapsulates the server's share with its own exchange.
// Both first ask for the output sizes with a null buffer.

#include <openssl/core_dispatch.h>

#include <algorithm>
#include <new>

#include "core/tls_pq/provider_dispatch.hpp"
#include "core/tls_pq/provider_key.hpp"

namespace zazuv::tls_pq {

namespace {

// Borrows the key: kem_freectx leaves it alone, so it must outlive the operation.
struct KemCtx {
  const ProviderKey* key = nullptr;
};

// Allocation failure comes back as null, because an exception must not unwind into OpenSSL's C
// code.
void* kem_newctx(void*) { return new (std::nothrow) KemCtx(); }
void kem_freectx(void* ctx) { delete static_cast<KemCtx*>(ctx); }

// Serves both directions, so it cannot tell which half of the key is needed; the operations check
// for peer or own themselves.
int kem_init(void* ctx, void* provkey, const OSSL_PARAM[]) {
  if (ctx == nullptr || provkey == nullptr) return 0;
  static_cast<KemCtx*>(ctx)->key = static_cast<const ProviderKey*>(provkey);
  return 1;
}

int kem_encapsulate(void* vctx, unsigned char* out, std::size_t* outlen, unsigned char* secret,
                    std::size_t* secretlen) {
  const auto* ctx = static_cast<const KemCtx*>(vctx);
  // A size query is answered before the key is examined, so it succeeds even on a context without
  // one.
  if (out == nullptr || secret == nullptr) {
    if (outlen != nullptr) *outlen = kServerShareBytes;
    if (secretlen != nullptr) *secretlen = kHybridSecretBytes;
    return 1;
  }
  if (ctx->key == nullptr || !ctx->key->peer) {
    raise_error(false, "no client key share to answer");
    return 0;
  }
  // The lengths are capacities on entry and written sizes on return. A null length skips its
  // check, leaving the caller responsible for enough room.
  if ((outlen != nullptr && *outlen < kServerShareBytes) ||
      (secretlen != nullptr && *secretlen < kHybridSecretBytes)) {
    raise_error(false, "output buffer too small");
    return 0;
  }
  // Share and secret come from one call, and nothing is copied out until it has succeeded.
  auto answer = hybrid_start_and_complete(*ctx->key->peer);
  if (!answer) {
    // Invalid is reported as the peer's fault, any other kind as an internal error.
    raise_error(answer.error().kind() == CoreError::Kind::Invalid, answer.error().message().c_str());
    return 0;
  }
  std::copy(answer->share.begin(), answer->share.end(), out);
  std::copy_n(answer->secret.data(), answer->secret.size(), secret);
  if (outlen != nullptr) *outlen = kServerShareBytes;
  if (secretlen != nullptr) *secretlen = kHybridSecretBytes;
  return 1;
}

int kem_decapsulate(void* vctx, unsigned char* out, std::size_t* outlen, const unsigned char* in,
                    std::size_t inlen) {
  const auto* ctx = static_cast<const KemCtx*>(vctx);
  if (out == nullptr) {
    if (outlen != nullptr) *outlen = kHybridSecretBytes;
    return 1;
  }
  // Only a generated key has own; one filled with a peer's share cannot decapsulate.
  if (ctx->key == nullptr || !ctx->key->own) {
    raise_error(false, "no key exchange to complete");
    return 0;
  }
  if (outlen != nullptr && *outlen < kHybridSecretBytes) {
    raise_error(false, "output buffer too small");
    return 0;
  }
  // The span carries the received length along, as it is not compared here.
  auto secret = hybrid_complete(*ctx->key->own, std::span(in, inlen));
  if (!secret) {
    raise_error(secret.error().kind() == CoreError::Kind::Invalid, secret.error().message().c_str());
    return 0;
  }
  std::copy_n(secret->data(), secret->size(), out);
  if (outlen != nullptr) *outlen = kHybridSecretBytes;
  return 1;
}

}  // namespace

// Both init ids lead to kem_init.
const OSSL_DISPATCH kKemFunctions[] = {
    {OSSL_FUNC_KEM_NEWCTX, as_dispatch(kem_newctx)},
    {OSSL_FUNC_KEM_FREECTX, as_dispatch(kem_freectx)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, as_dispatch(kem_init)},
    {OSSL_FUNC_KEM_ENCAPSULATE, as_dispatch(kem_encapsulate)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, as_dispatch(kem_init)},
    {OSSL_FUNC_KEM_DECAPSULATE, as_dispatch(kem_decapsulate)},
    {0, nullptr},
};

}  // namespace zazuv::tls_pq
