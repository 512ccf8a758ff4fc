// Arbitrary bytes as the peer's key share of the hybrid group. As a
// client share, a server answer is refused exactly when the length is not
// 1,216 or the encapsulation key fails its check; a server answer to our own
// encapsulation key beside the input's X25519 half gives the client the
// same ML-KEM secret, and the client's X25519 half agrees with the
// component's. As a server share, the client's completion
// fails as the peer's fault unless it is 1,120 bytes long.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/tls_pq/hybrid.hpp"

using namespace zazuv;
using namespace zazuv::tls_pq;

namespace {

const ClientExchange& own_exchange() {
  static const ClientExchange ex = [] {
    auto r = hybrid_start();
    if (!r) std::abort();
    return std::move(*r);
  }();
  return ex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);

  auto answer = hybrid_start_and_complete(in);
  bool acceptable = size == kClientShareBytes && ml_kem::encaps_key_valid(in.first<ml_kem::kEncapsKeyBytes>());
  if (answer.has_value() != acceptable) {
    // The one other refusal is X25519's all-zero secret for a weak key.
    if (!acceptable || answer.error().kind() == CoreError::Kind::Invalid) std::abort();
  }

  const ClientExchange& own = own_exchange();
  auto secret = hybrid_complete(own, in);
  if (size != kServerShareBytes && (secret.has_value() || secret.error().kind() != CoreError::Kind::Invalid)) {
    std::abort();
  }

  // Our own encapsulation key with the input's bytes as the X25519 half.
  if (size >= kX25519Bytes) {
    ClientShare share = own.share;
    std::copy_n(data, kX25519Bytes, share.begin() + ml_kem::kEncapsKeyBytes);
    auto server = hybrid_start_and_complete(share);
    if (server) {
      auto x_only = complete_component(own, std::span(server->share).last<kX25519Bytes>());
      auto both = hybrid_complete(own, server->share);
      if (!both || !x_only || !std::equal(server->secret.data(), server->secret.data() + 32, both->data()) ||
          !std::equal(x_only->data(), x_only->data() + kX25519Bytes, both->data() + 32)) {
        std::abort();
      }
    }
  }
  return 0;
}
