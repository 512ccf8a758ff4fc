#pragma once
// ML-KEM-768 (FIPS 203): key generation from its two seeds, encapsulation
// with a given 32-byte message, and decapsulation with implicit rejection.
// The hash and extendable-output functions are OpenSSL's SHA-3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "core/tls_pq/secret_bytes.hpp"

namespace zazuv::tls_pq::ml_kem {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kEncapsKeyBytes = 1184;
inline constexpr std::size_t kDecapsKeyBytes = 2400;
inline constexpr std::size_t kCiphertextBytes = 1088;
inline constexpr std::size_t kSharedSecretBytes = 32;

using EncapsKey = std::array<std::uint8_t, kEncapsKeyBytes>;
using Ciphertext = std::array<std::uint8_t, kCiphertextBytes>;
using DecapsKey = SecretBytes<kDecapsKeyBytes>;
using SharedSecret = SecretBytes<kSharedSecretBytes>;

struct KeyPair {
  EncapsKey ek{};
  DecapsKey dk;
};

struct Encapsulation {
  Ciphertext ct{};
  SharedSecret secret;
};

// ML-KEM.KeyGen_internal(d, z).
Result<KeyPair> keygen(std::span<const std::uint8_t, kSeedBytes> d, std::span<const std::uint8_t, kSeedBytes> z);

// The encapsulation-key check: every encoded coefficient is below q (the key
// survives decoding and encoding unchanged).
bool encaps_key_valid(std::span<const std::uint8_t, kEncapsKeyBytes> ek);

// ML-KEM.Encaps_internal(ek, m); an encapsulation key that fails the check
// is refused with CoreError::Invalid.
Result<Encapsulation> encaps(std::span<const std::uint8_t, kEncapsKeyBytes> ek,
                             std::span<const std::uint8_t, kSeedBytes> m);

// ML-KEM.Decaps_internal(dk, c). A ciphertext that does not re-encrypt to
// itself yields the rejection secret J(z || c), chosen in constant time.
Result<SharedSecret> decaps(const DecapsKey& dk, std::span<const std::uint8_t, kCiphertextBytes> ct);

}  // namespace zazuv::tls_pq::ml_kem
