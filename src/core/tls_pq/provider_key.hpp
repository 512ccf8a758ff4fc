#pragma once
// The key object our provider hands OpenSSL for the hybrid group: either
// our own exchange (the client's key pair) or the peer's client share that
// a server answers.

#include <optional>

#include "core/tls_pq/hybrid.hpp"

namespace zazuv::tls_pq {

struct ProviderKey {
  std::optional<ClientExchange> own;
  std::optional<ClientShare> peer;

  // Once the exchange is complete its private keys go (wiped); the share
  // stays, as the public key the TLS layer may still report.
  void drop_private() {
    if (!own) return;
    own->dk = {};
    own->x25519 = {};
    spent = true;
  }
  bool has_private() const { return own.has_value() && !spent; }

 private:
  bool spent = false;
};

}  // namespace zazuv::tls_pq
