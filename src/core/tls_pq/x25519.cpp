/*
 * Runs X25519 through OpenSSL's EVP interface: generate creates a key pair and keeps its raw
 * public bytes beside it, and derive combines that private key with a peer's raw public key. A
 * failed step returns an error carrying OpenSSL's queued text.
 */
#include "core/tls_pq/x25519.hpp"

#include "core/tls_pq/openssl_error.hpp"

namespace zazuv::tls_pq {

namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

}  // namespace

Result<X25519Key> X25519Key::generate() {
  X25519Key out;
  Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return fail(openssl_error("X25519 key generation failed"));
  }
  // Ownership moves before the next call that can fail, so the early return below frees the key.
  out.key_.reset(key);
  std::size_t len = out.public_.size();
  // len goes in as the capacity and comes back as the size written.
  if (EVP_PKEY_get_raw_public_key(key, out.public_.data(), &len) != 1 || len != kX25519Bytes) {
    return fail(openssl_error("X25519 public key unavailable"));
  }
  return out;
}

Result<SecretBytes<kX25519Bytes>> X25519Key::derive(std::span<const std::uint8_t, kX25519Bytes> peer) const {
  std::unique_ptr<EVP_PKEY, Free> peer_key(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer.data(), peer.size()));
  if (!peer_key) return fail(openssl_error("X25519 peer key refused"));
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  SecretBytes<kX25519Bytes> secret;
  std::size_t len = secret.size();
  // The chain stops at the first failure and its order matters: initialise, set the peer, then
  // derive.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != kX25519Bytes) {
    return fail(openssl_error("X25519 key agreement failed"));
  }
  return secret;
}

}  // namespace zazuv::tls_pq
