#pragma once
// The process-wide OpenSSL provider that adds the hybrid post-quantum TLS 1.3
// key-exchange group X25519MLKEM768 in front of the default provider's
// groups.

#include <string_view>

#include "base/error.hpp"

namespace zazuv::tls_pq {

inline constexpr std::string_view kGroupName = "X25519MLKEM768";
inline constexpr unsigned kGroupId = 0x11EC;
// The groups a client offers, in order: the hybrid group, then the default provider's.
inline constexpr std::string_view kClientGroups = "X25519MLKEM768:X25519:P-256:P-384";

// Adds our provider to OpenSSL's default library context and loads it beside "default".
// net::install_crypto_provider calls it once under std::call_once; a second call, from
// any thread, does nothing more and returns the first call's result.
Result<void> build_provider();

}  // namespace zazuv::tls_pq
