// Key management of the hybrid group: key generation (a client's exchange),
// parameter generation (an empty key that a server then fills with the
// client's share) and the "encoded-pub-key" parameter the TLS layer reads
// and writes the key shares through.

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/tls_pq/provider_dispatch.hpp"
#include "core/tls_pq/provider_key.hpp"
#include "core/tls_pq/provider.hpp"

namespace zazuv::tls_pq {

namespace {

// Carries the selection from gen_init to gen, which decides by it whether to create key material.
struct GenCtx {
  int selection = 0;
};

ProviderKey* as_key(void* p) { return static_cast<ProviderKey*>(p); }

// OpenSSL owns the returned object and gives it back through key_free.
void* key_new(void*) { return new (std::nothrow) ProviderKey(); }
void key_free(void* key) { delete as_key(key); }

// A public key may be either half, a private key only our own exchange. A key holding just a peer
// share therefore passes for the public bit and fails for the whole pair. Other selection bits are
// not examined and do not cause a failure.
int key_has(const void* keydata, int selection) {
  const auto* key = static_cast<const ProviderKey*>(keydata);
  if (key == nullptr) return 0;
  bool ok = true;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) ok = ok && (key->own || key->peer);
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) ok = ok && key->own.has_value();
  return ok ? 1 : 0;
}

void* gen_init(void*, int selection, const OSSL_PARAM[]) {
  auto* ctx = new (std::nothrow) GenCtx();
  if (ctx != nullptr) ctx->selection = selection;
  return ctx;
}

int gen_set_params(void*, const OSSL_PARAM params[]) {
  // The TLS layer names the group it wants; we offer only this one.
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
  // Naming no group is accepted; a name other than kGroupName, or a value that is not a string,
  // fails.
  if (p == nullptr) return 1;
  const char* name = nullptr;
  return OSSL_PARAM_get_utf8_string_ptr(p, &name) == 1 && name != nullptr && kGroupName == name ? 1 : 0;
}

const OSSL_PARAM* gen_settable_params(void*, void*) {
  static const OSSL_PARAM kSettable[] = {
      {OSSL_PKEY_PARAM_GROUP_NAME, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      OSSL_PARAM_END,
  };
  return kSettable;
}

// Without a key pair bit in the selection the result is an empty key, which key_set_params can
// fill later. Either the public or the private bit is enough to start an exchange.
void* gen(void* genctx, OSSL_CALLBACK*, void*) {
  const auto* ctx = static_cast<const GenCtx*>(genctx);
  auto* key = new (std::nothrow) ProviderKey();
  if (key == nullptr) return nullptr;
  if ((ctx->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
    auto ex = hybrid_start();
    if (!ex) {
      raise_error(false, ex.error().message().c_str());
      // The key has not been handed to OpenSSL yet, so it must be freed here.
      delete key;
      return nullptr;
    }
    key->own.emplace(std::move(*ex));
  }
  return key;
}

void gen_cleanup(void* genctx) { delete static_cast<GenCtx*>(genctx); }

// Fills in only the parameters the caller's array names, and returns 0 at the first one that
// cannot be stored.
int key_get_params(void* keydata, OSSL_PARAM params[]) {
  const auto* key = as_key(keydata);
  if (key == nullptr) return 0;
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS);
  if (p != nullptr && OSSL_PARAM_set_int(p, 192) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
  // The size matches what kem_encapsulate writes as its output.
  if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<int>(kServerShareBytes)) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  if (p != nullptr) {
    // Our own share takes precedence over the peer's. An empty key has no share to report, so
    // asking for one fails, while the other parameters still work.
    const ClientShare* share = key->own ? &key->own->share : key->peer ? &*key->peer : nullptr;
    if (share == nullptr || OSSL_PARAM_set_octet_string(p, share->data(), share->size()) != 1) return 0;
  }
  return 1;
}

// Must name the same parameters that key_get_params handles.
const OSSL_PARAM* key_gettable_params(void*) {
  static const OSSL_PARAM kGettable[] = {
      {OSSL_PKEY_PARAM_SECURITY_BITS, OSSL_PARAM_INTEGER, nullptr, 0, 0},
      {OSSL_PKEY_PARAM_MAX_SIZE, OSSL_PARAM_INTEGER, nullptr, 0, 0},
      {OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      OSSL_PARAM_END,
  };
  return kGettable;
}

// A server receives the client's share here: one of the wrong length or
// with an invalid encapsulation key is refused, which the TLS layer
// answers with an illegal_parameter alert.
int key_set_params(void* keydata, const OSSL_PARAM params[]) {
  auto* key = as_key(keydata);
  if (key == nullptr) return 0;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // An array without a share changes nothing and counts as success.
  if (p == nullptr) return 1;
  const void* data = nullptr;
  std::size_t len = 0;
  // This yields a pointer into the caller's buffer, so the bytes are copied below before the key
  // keeps them.
  if (OSSL_PARAM_get_octet_string_ptr(p, &data, &len) != 1) return 0;
  // Has to come before the memcpy, which writes len bytes into a fixed-size array.
  if (len != kClientShareBytes) {
    raise_error(true, "the client's key share has the wrong length");
    return 0;
  }
  ClientShare share{};
  std::memcpy(share.data(), data, len);
  // Checks the local copy, so a refused share leaves the key as it was. Only the leading ML-KEM
  // part is examined; the remaining bytes are stored unchecked.
  if (!ml_kem::encaps_key_valid(std::span(share).first<ml_kem::kEncapsKeyBytes>())) {
    raise_error(true, "the client's key share holds an invalid ML-KEM encapsulation key");
    return 0;
  }
  // Dropping our own exchange keeps the key in one role; otherwise key_get_params would go on
  // returning the old share.
  key->own.reset();
  key->peer = share;
  return 1;
}

const OSSL_PARAM* key_settable_params(void*) {
  static const OSSL_PARAM kSettable[] = {
      {OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      OSSL_PARAM_END,
  };
  return kSettable;
}

}  // namespace

// Generation runs through gen_init, optionally gen_set_params, then gen and gen_cleanup. Each
// function must fit the signature its id implies, since the casts hide a mismatch.
const OSSL_DISPATCH kKeymgmtFunctions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, as_dispatch(key_new)},
    {OSSL_FUNC_KEYMGMT_FREE, as_dispatch(key_free)},
    {OSSL_FUNC_KEYMGMT_HAS, as_dispatch(key_has)},
    {OSSL_FUNC_KEYMGMT_GEN_INIT, as_dispatch(gen_init)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, as_dispatch(gen_set_params)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, as_dispatch(gen_settable_params)},
    {OSSL_FUNC_KEYMGMT_GEN, as_dispatch(gen)},
    {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, as_dispatch(gen_cleanup)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, as_dispatch(key_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, as_dispatch(key_gettable_params)},
    {OSSL_FUNC_KEYMGMT_SET_PARAMS, as_dispatch(key_set_params)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, as_dispatch(key_settable_params)},
    {0, nullptr},
};

}  // namespace zazuv::tls_pq
