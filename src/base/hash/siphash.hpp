#pragma once
// Keyed 64-bit SipHash: SipHash-1-3 for short-lived keyed tags (the suffix
// that lets two redacted mentions of one path be matched), and SipHash-2-4,
// the reference variant, which shares the code and its published vectors.

#include <cstdint>
#include <string_view>

namespace zazuv::hash {

struct SipKey {
  std::uint64_t k0 = 0;  // key bytes 0-7, little-endian
  std::uint64_t k1 = 0;  // key bytes 8-15, little-endian
};

std::uint64_t siphash13(const SipKey& key, std::string_view bytes);
std::uint64_t siphash24(const SipKey& key, std::string_view bytes);

// A key drawn from the system's random source once per process.
const SipKey& process_sip_key();

}  // namespace zazuv::hash
