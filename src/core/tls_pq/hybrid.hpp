#pragma once
// The X25519MLKEM768 key exchange: ML-KEM-768 and X25519 side by side, the
// key shares being the ML-KEM part followed by the X25519 key and the
// secret the ML-KEM secret followed by the X25519 secret.
//
// Failures: a key share of the wrong length or with an invalid ML-KEM key
// is the peer's fault (CoreError::Invalid); a random source or platform
// failure is CoreError::IoMessage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "core/tls_pq/ml_kem.hpp"
#include "core/tls_pq/secret_bytes.hpp"
#include "core/tls_pq/x25519.hpp"

namespace zazuv::tls_pq {

inline constexpr std::size_t kClientShareBytes = ml_kem::kEncapsKeyBytes + kX25519Bytes;  // 1,216
inline constexpr std::size_t kServerShareBytes = ml_kem::kCiphertextBytes + kX25519Bytes;  // 1,120
inline constexpr std::size_t kHybridSecretBytes = ml_kem::kSharedSecretBytes + kX25519Bytes;  // 64

using HybridSecret = SecretBytes<kHybridSecretBytes>;
using ClientShare = std::array<std::uint8_t, kClientShareBytes>;
using ServerShare = std::array<std::uint8_t, kServerShareBytes>;

// A client's exchange between its hello and the server's: the share it
// sent and the private halves that complete it.
struct ClientExchange {
  ClientShare share{};
  ml_kem::DecapsKey dk;
  X25519Key x25519;
};

struct ServerExchange {
  ServerShare share{};
  HybridSecret secret;
};

// A new client exchange with fresh keys from OpenSSL's private random source.
Result<ClientExchange> hybrid_start();

// The secret for the server's share (exactly 1,120 bytes).
Result<HybridSecret> hybrid_complete(const ClientExchange& exchange, std::span<const std::uint8_t> server_share);

// The server's answer to a client share (exactly 1,216 bytes with a valid
// encapsulation key): its own share and the secret.
Result<ServerExchange> hybrid_start_and_complete(std::span<const std::uint8_t> client_share);

// The X25519 secret alone, for a server that answered the X25519 half of
// the share as a plain X25519 share (32 bytes); the ML-KEM key is unused.
Result<SecretBytes<kX25519Bytes>> complete_component(const ClientExchange& exchange,
                                                     std::span<const std::uint8_t> x25519_share);

}  // namespace zazuv::tls_pq
