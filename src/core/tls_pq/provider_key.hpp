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
};

}  // namespace zazuv::tls_pq
