#pragma once
// Bytes from the kernel's random source, for keys, nonces and install ids.

#include <cstddef>
#include <span>
#include <string>

namespace zazuv::os_random {

// Fills `out` completely. A failing source ends the process after a warning:
// nothing that needs these bytes may go on with predictable ones.
void fill(std::span<unsigned char> out);
// `bytes` random bytes as lower-case hexadecimal, two characters a byte.
std::string hex(std::size_t bytes);

}  // namespace zazuv::os_random
