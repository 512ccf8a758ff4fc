#pragma once
// OpenSSL's queued error text as a CoreError.

#include <string_view>

#include "base/error.hpp"

namespace zazuv::tls_pq {

// CoreError::IoMessage "<what>: <OpenSSL's first queued error>" (or just
// <what> when nothing is queued); the queue is emptied.
CoreError openssl_error(std::string_view what);

}  // namespace zazuv::tls_pq
