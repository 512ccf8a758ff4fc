/*
 * Runs both sides of a key exchange that pairs ML-KEM with X25519. The client makes a share and
 * keeps the private halves; the server answers that share and gets its secret at once; the client
 * then completes with the server's share. Both sides must join the pieces in the same order,
 * ML-KEM first, or their secrets differ. Share lengths are checked before any fixed-size slice is
 * cut.
 */
#include "core/tls_pq/hybrid.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include <fmt/format.h>

namespace zazuv::tls_pq {

namespace {

CoreError wrong_length(std::string_view whose, std::size_t got, std::size_t want) {
  return CoreError::Invalid(fmt::format("the {} key share is {} bytes, not {}", whose, got, want));
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
  if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return fail(CoreError::IoMessage("failed to get random bytes"));
  }
  return {};
}

}  // namespace

Result<ClientExchange> hybrid_start() {
  ClientExchange ex{.share = {}, .dk = {}, .x25519 = TRY(X25519Key::generate())};
  SecretBytes<2 * ml_kem::kSeedBytes> seeds;  // d then z
  TRY(random_bytes(seeds.span()));
  auto kp = TRY(ml_kem::keygen(seeds.span().first<ml_kem::kSeedBytes>(), seeds.span().last<ml_kem::kSeedBytes>()));
  ex.dk = kp.dk;
  std::copy(kp.ek.begin(), kp.ek.end(), ex.share.begin());
  const auto& pub = ex.x25519.public_key();
  // The X25519 key fills the last 32 bytes: 1,216 less 32 puts it at offset 1,184, where the
  // server looks for it.
  std::copy(pub.begin(), pub.end(), ex.share.begin() + ml_kem::kEncapsKeyBytes);
  return ex;
}

Result<HybridSecret> hybrid_complete(const ClientExchange& exchange, std::span<const std::uint8_t> server_share) {
  if (server_share.size() != kServerShareBytes) {
    return fail(wrong_length("server's", server_share.size(), kServerShareBytes));
  }
  auto x_secret =
      TRY(exchange.x25519.derive(server_share.subspan(ml_kem::kCiphertextBytes).first<kX25519Bytes>()));
  // A ciphertext altered on its way gives no error here: decaps returns a different secret, and
  // the mismatch shows only when the two sides use their keys.
  auto k_secret = TRY(ml_kem::decaps(exchange.dk, server_share.first<ml_kem::kCiphertextBytes>()));
  HybridSecret out;
  std::copy_n(k_secret.data(), k_secret.size(), out.data());
  std::copy_n(x_secret.data(), x_secret.size(), out.data() + ml_kem::kSharedSecretBytes);
  return out;
}

Result<ServerExchange> hybrid_start_and_complete(std::span<const std::uint8_t> client_share) {
  if (client_share.size() != kClientShareBytes) {
    return fail(wrong_length("client's", client_share.size(), kClientShareBytes));
  }
  auto ek = client_share.first<ml_kem::kEncapsKeyBytes>();
  // Tested before any key is generated, so a bad share costs no random bytes and gets a message
  // naming the client's share.
  if (!ml_kem::encaps_key_valid(ek)) {
    return fail(CoreError::Invalid("the client's key share holds an invalid ML-KEM encapsulation key"));
  }
  auto x_key = TRY(X25519Key::generate());
  auto x_secret = TRY(x_key.derive(client_share.subspan(ml_kem::kEncapsKeyBytes).first<kX25519Bytes>()));
  SecretBytes<ml_kem::kSeedBytes> m;
  // The message must be fresh for each exchange, since encaps derives both its secret and the
  // ciphertext from it and the key alone.
  TRY(random_bytes(m.span()));
  auto enc = TRY(ml_kem::encaps(ek, m.span()));

  ServerExchange out;
  std::copy(enc.ct.begin(), enc.ct.end(), out.share.begin());
  const auto& pub = x_key.public_key();
  std::copy(pub.begin(), pub.end(), out.share.begin() + ml_kem::kCiphertextBytes);
  std::copy_n(enc.secret.data(), enc.secret.size(), out.secret.data());
  std::copy_n(x_secret.data(), x_secret.size(), out.secret.data() + ml_kem::kSharedSecretBytes);
  return out;
}

Result<SecretBytes<kX25519Bytes>> complete_component(const ClientExchange& exchange,
                                                     std::span<const std::uint8_t> x25519_share) {
  // The caller passes the bare 32-byte key, not the 1,120-byte hybrid share.
  if (x25519_share.size() != kX25519Bytes) return fail(wrong_length("server's X25519", x25519_share.size(), kX25519Bytes));
  return exchange.x25519.derive(x25519_share.first<kX25519Bytes>());
}

}  // namespace zazuv::tls_pq
