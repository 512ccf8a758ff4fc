/*
 * Builds a CoreError from the oldest entry in OpenSSL's queue, peeking before the clear so that
 * leftovers cannot be blamed for a later failure.
 */
#include "core/tls_pq/openssl_error.hpp"

#include <openssl/err.h>

#include <array>
#include <string>

namespace zazuv::tls_pq {

CoreError openssl_error(std::string_view what) {
  unsigned long code = ERR_peek_error();
  std::string text(what);
  if (code != 0) {
    std::array<char, 256> buf{};
    ERR_error_string_n(code, buf.data(), buf.size());
    text += ": ";
    text += buf.data();
  }
  ERR_clear_error();
  return CoreError::IoMessage(std::move(text));
}

}  // namespace zazuv::tls_pq
