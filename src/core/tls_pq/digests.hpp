#pragma once
// The SHA-3 family functions ML-KEM is built on, computed by OpenSSL.
//
// OpenSSL 3.0 cannot squeeze an extendable-output function twice (a second
// EVP_DigestFinalXOF on one context returns other bytes, not the stream's
// continuation), so every SHAKE output is taken in one call of the length
// the caller asks for.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/error.hpp"

namespace zazuv::tls_pq {

enum class Sha3 : std::uint8_t { sha3_256, sha3_512, shake128, shake256 };

// Hashes the concatenation of `parts` into `out` (the digest's own length
// for SHA3-256/512, any length for SHAKE).
Result<void> sha3(Sha3 function, std::initializer_list<std::span<const std::uint8_t>> parts,
                  std::span<std::uint8_t> out);

}  // namespace zazuv::tls_pq
