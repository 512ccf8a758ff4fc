/*
 * Loops over getrandom until the buffer is full, since one call may return fewer bytes than asked;
 * the hexadecimal form fills a temporary buffer the same way.
 */
#include "base/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/error.hpp"
#include "base/hash/hash_hex.hpp"

namespace zazuv::os_random {

void fill(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    // A signal interrupted the call before it gave any bytes, so ask again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      util::warn("the system's random source failed");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

std::string hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  fill(b);
  return hash::to_hex(b);
}

}  // namespace zazuv::os_random
