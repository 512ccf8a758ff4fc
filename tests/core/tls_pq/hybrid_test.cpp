/*
 * Checks the X25519 and ML-KEM-768 key exchange at two levels: by direct calls, and through
 * OpenSSL's EVP interface with the provider installed. In both, the client makes a share, the
 * server answers it with its own share and a secret, and the client completes with that answer to
 * reach the same secret. Around this path the tests feed in shares of wrong lengths, keys out of
 * range and a failing random source. That source is replaced for the whole process, so it has to
 * be put back before other code draws from it.
 */
#include "core/tls_pq/hybrid.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "core/tls_pq/provider.hpp"
#include "core/tls_pq/test_hex.hpp"

namespace zazuv::tls_pq {
namespace {

using testing::to_hex;

TEST(HybridExchange, ClientAndServerAgreeOnTheSecret) {
  auto client = hybrid_start();
  ASSERT_TRUE(client.has_value()) << client.error().message();
  // The server does its whole part in one call: it takes in the client's share, makes its own and
  // already has the secret. The client needs a second call because it must wait for that share.
  auto server = hybrid_start_and_complete(client->share);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  auto secret = hybrid_complete(*client, server->share);
  ASSERT_TRUE(secret.has_value()) << secret.error().message();
  EXPECT_EQ(to_hex(secret->span()), to_hex(server->secret.span()));

  // The secret is the ML-KEM secret and then the X25519 secret.
  auto kem = ml_kem::decaps(client->dk, std::span(server->share).first<ml_kem::kCiphertextBytes>());
  ASSERT_TRUE(kem.has_value());
  EXPECT_EQ(to_hex(secret->span().first<32>()), to_hex(kem->span()));
  // Completes the X25519 half alone from the last 32 bytes of the server's share, so that each
  // half of the joined secret can be compared on its own.
  auto x = complete_component(*client, std::span(server->share).last<kX25519Bytes>());
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(to_hex(secret->span().last<32>()), to_hex(x->span()));

  // The share carries the X25519 key after the encapsulation key.
  EXPECT_EQ(to_hex(std::span(client->share).last<32>()), to_hex(client->x25519.public_key()));
  // A second start must give a different share, which shows that keys are made anew for each
  // exchange.
  auto again = hybrid_start();
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(to_hex(again->share), to_hex(client->share));
}

TEST(HybridExchange, SharesOfTheWrongLengthOrKeyAreThePeersFault) {
  auto client = hybrid_start();
  ASSERT_TRUE(client.has_value());
  auto server = hybrid_start_and_complete(client->share);
  ASSERT_TRUE(server.has_value());

  // A right server share has 1,088 + 32 = 1,120 bytes. Resizing cuts off the last byte, adds a
  // zero byte or leaves nothing, and each of these must be reported as invalid input.
  for (std::size_t len : {std::size_t{1119}, std::size_t{1121}, std::size_t{0}}) {
    std::vector<std::uint8_t> share(server->share.begin(), server->share.end());
    share.resize(len, 0);
    auto r = hybrid_complete(*client, share);
    ASSERT_FALSE(r.has_value()) << len;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid) << len;
  }
  for (std::size_t len : {std::size_t{1215}, std::size_t{1217}}) {
    std::vector<std::uint8_t> share(client->share.begin(), client->share.end());
    share.resize(len, 0);
    auto r = hybrid_start_and_complete(share);
    ASSERT_FALSE(r.has_value()) << len;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid) << len;
  }
  // The length stays right, so only the range check can refuse this key. The first coefficient is
  // byte 0 plus the low four bits of byte 1 shifted up by 8: 0xFF and 0xF give 0xFFF, or 4095,
  // above the largest allowed 3328. The |= keeps the high bits, which belong to the second
  // coefficient.
  auto bad_key = client->share;
  bad_key[0] = 0xFF;
  bad_key[1] |= 0x0F;  // first coefficient 4095
  auto r = hybrid_start_and_complete(bad_key);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);

  // An all-zero X25519 key gives the all-zero secret, which the platform's
  // X25519 refuses.
  auto zero_x = server->share;
  std::fill(zero_x.end() - 32, zero_x.end(), 0);
  EXPECT_FALSE(hybrid_complete(*client, zero_x).has_value());
  EXPECT_FALSE(complete_component(*client, std::span(zero_x).last<32>()).has_value());
  EXPECT_FALSE(complete_component(*client, std::span(zero_x).last<31>()).has_value());
}

// OpenSSL's random source refusing after `allowed` draws. OpenSSL's own
// X25519 key generation draws once; our seeds and messages come after it.
class RandomFails {
 public:
  // Replaces the random method for the whole process, so two of these must not be alive at once
  // and nothing else should draw while one is.
  explicit RandomFails(int allowed) {
    left_ = allowed;
    RAND_set_rand_method(&kFailing);
  }
  // Puts OpenSSL's own method back, which is why each use below sits in its own block.
  ~RandomFails() { RAND_set_rand_method(RAND_OpenSSL()); }

 private:
  static int draw(unsigned char* buf, int n) {
    // With 1 allowed, the first draw sees 1 and is passed on, and the second sees 0 and fails.
    // Later draws take the count below zero and go on failing.
    return left_-- > 0 ? RAND_OpenSSL()->bytes(buf, n) : 0;
  }
  // Reports the source as ready, so that the failure comes from a draw and not from a check made
  // before it.
  static int status() { return 1; }
  // Static because OpenSSL calls these functions without an object to find the count in.
  static inline int left_ = 0;
  // The slots are seed, bytes, cleanup, add, pseudorand and status, so draw serves both ways of
  // asking for bytes. OpenSSL keeps the pointer, so the table has to outlive the object.
  static constexpr RAND_METHOD kFailing = {nullptr, draw, nullptr, nullptr, draw, status};
};

TEST(HybridExchange, ARandomSourceFailureFailsTheExchange) {
  // Made while the random source still works, so that the server's failure below comes from its
  // own draws and not from a bad client share.
  auto client = hybrid_start();
  ASSERT_TRUE(client.has_value());
  {
    RandomFails failing(1);
    auto start = hybrid_start();
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error(), CoreError::IoMessage("failed to get random bytes"));
  }
  {
    RandomFails failing(1);
    auto answer = hybrid_start_and_complete(client->share);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), CoreError::IoMessage("failed to get random bytes"));
  }
  {
    // Before our draws, the platform's X25519 fails with its own error.
    RandomFails failing(0);
    auto start = hybrid_start();
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error().kind(), CoreError::Kind::IoMessage);
    EXPECT_TRUE(start.error().text().starts_with("X25519 key generation failed")) << start.error().text();
  }
  // The source is back to normal after the blocks, and an earlier failure leaves nothing behind
  // that would stop a new exchange.
  EXPECT_TRUE(hybrid_start().has_value());
}

// The provider's operations as the TLS layer calls them, through EVP.
struct PkeyFree {
  // One deleter with an overload for each type lets both smart pointers below share it.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyFree>;

// With keypair set, makes a key with its private part, as the client needs. Without it, makes a
// key that has only the group, ready to take in a peer's share, as the server needs. Returns null
// if any step fails.
Pkey generate(bool keypair) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519MLKEM768", nullptr));
  if (!ctx) return nullptr;
  EVP_PKEY* key = nullptr;
  if (keypair) {
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), "X25519MLKEM768") != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      return nullptr;
    }
  } else if (EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
             EVP_PKEY_CTX_set_group_name(ctx.get(), "X25519MLKEM768") != 1 ||
             EVP_PKEY_paramgen(ctx.get(), &key) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

TEST(HybridProvider, EncapsulatesAndDecapsulatesAsTheTlsLayerAsks) {
  ASSERT_TRUE(build_provider().has_value());
  Pkey client = generate(true);
  ASSERT_TRUE(client);
  unsigned char* share = nullptr;
  // OpenSSL allocates the buffer and the caller has to free it, so the share is copied into a
  // vector first.
  std::size_t share_len = EVP_PKEY_get1_encoded_public_key(client.get(), &share);
  ASSERT_EQ(share_len, kClientShareBytes);
  std::vector<std::uint8_t> client_share(share, share + share_len);
  OPENSSL_free(share);

  Pkey peer = generate(false);
  ASSERT_TRUE(peer);
  ASSERT_EQ(EVP_PKEY_set1_encoded_public_key(peer.get(), client_share.data(), client_share.size()), 1);
  PkeyCtx enc(EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr));
  std::size_t ct_len = 0, secret_len = 0;
  ASSERT_EQ(EVP_PKEY_encapsulate_init(enc.get(), nullptr), 1);
  // With null buffers the call only reports the two sizes; the second call writes the share and
  // the secret into buffers of those sizes.
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), nullptr, &ct_len, nullptr, &secret_len), 1);
  EXPECT_EQ(ct_len, kServerShareBytes);
  EXPECT_EQ(secret_len, kHybridSecretBytes);
  std::vector<std::uint8_t> server_share(ct_len), server_secret(secret_len);
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), server_share.data(), &ct_len, server_secret.data(), &secret_len), 1);

  PkeyCtx dec(EVP_PKEY_CTX_new_from_pkey(nullptr, client.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decapsulate_init(dec.get(), nullptr), 1);
  std::vector<std::uint8_t> client_secret(kHybridSecretBytes);
  // Goes in as the room in the buffer and comes out as the length written, so it is set again
  // before each later call.
  std::size_t len = client_secret.size();
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), client_secret.data(), &len, server_share.data(), server_share.size()), 1);
  EXPECT_EQ(to_hex(client_secret), to_hex(server_secret));

  // The exchange is over: its private keys are gone, the share is still reported.
  len = client_secret.size();
  EXPECT_NE(EVP_PKEY_decapsulate(dec.get(), client_secret.data(), &len, server_share.data(), server_share.size()), 1);
  share_len = EVP_PKEY_get1_encoded_public_key(client.get(), &share);
  EXPECT_EQ(share_len, kClientShareBytes);
  OPENSSL_free(share);

  // A share of the wrong length fails a fresh exchange.
  Pkey fresh = generate(true);
  ASSERT_TRUE(fresh);
  PkeyCtx fresh_dec(EVP_PKEY_CTX_new_from_pkey(nullptr, fresh.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decapsulate_init(fresh_dec.get(), nullptr), 1);
  for (std::size_t bad : {kServerShareBytes - 1, kServerShareBytes + 1}) {
    std::vector<std::uint8_t> wrong(server_share);
    wrong.resize(bad, 0);
    len = client_secret.size();
    EXPECT_NE(EVP_PKEY_decapsulate(fresh_dec.get(), client_secret.data(), &len, wrong.data(), wrong.size()), 1)
        << bad;
  }

  // A client share of the wrong length, or whose key fails the modulus
  // check, is refused when the server takes it in.
  Pkey refused = generate(false);
  ASSERT_TRUE(refused);
  EXPECT_NE(EVP_PKEY_set1_encoded_public_key(refused.get(), client_share.data(), client_share.size() - 1), 1);
  auto bad_key = client_share;
  // Byte 2 gives the upper eight bits of the second coefficient, so it is at least 4080 whatever
  // byte 1 holds, and the modulus is 3329.
  bad_key[2] = 0xFF;  // second coefficient 0xFF0 | high nibble of byte 1
  EXPECT_NE(EVP_PKEY_set1_encoded_public_key(refused.get(), bad_key.data(), bad_key.size()), 1);
  // The refusals above were expected but leave entries in OpenSSL's error queue for this thread;
  // clearing it keeps them out of later tests.
  ERR_clear_error();
}

}  // namespace
}  // namespace zazuv::tls_pq
