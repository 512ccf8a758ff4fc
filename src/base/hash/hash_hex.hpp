#pragma once
// The content hash as the rest of the system writes it: BLAKE3 in 64
// lower-case hexadecimal characters.

#include <span>
#include <string>
#include <string_view>

#include "base/hash/blake3.hpp"

namespace zazuv::hash {
// Lower-case hexadecimal text of the bytes, two characters per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
}  // namespace zazuv::hash

namespace zazuv::project {
// The BLAKE3 hash of the exact bytes as 64 lower-case hexadecimal characters.
std::string hash_hex(std::string_view bytes);
}  // namespace zazuv::project
