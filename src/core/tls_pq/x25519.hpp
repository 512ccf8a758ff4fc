#pragma once
// X25519 (RFC 7748) through the platform's own implementation: the key
// pair lives in an OpenSSL EVP_PKEY of the default provider.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "core/tls_pq/secret_bytes.hpp"

namespace zazuv::tls_pq {

inline constexpr std::size_t kX25519Bytes = 32;

class X25519Key {
 public:
  // A fresh key pair from OpenSSL's random source.
  static Result<X25519Key> generate();

  const std::array<std::uint8_t, kX25519Bytes>& public_key() const { return public_; }
  // The shared secret with a peer's public key; OpenSSL refuses a peer key
  // that gives the all-zero secret.
  Result<SecretBytes<kX25519Bytes>> derive(std::span<const std::uint8_t, kX25519Bytes> peer) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<std::uint8_t, kX25519Bytes> public_{};
};

}  // namespace zazuv::tls_pq
