// TLS 1.3 handshakes in memory between OpenSSL peers with our provider.

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <functional>
#include <thread>

#include "core/tls_pq/provider.hpp"
#include "core/tls_pq/tls_peers.hpp"

namespace zazuv::tls_pq {
namespace {

namespace tls = testing::tls;

constexpr unsigned kX25519 = 0x001D;

// Copies the view so that c_str() ends in a null byte. The temporary string lives only to the end
// of the calling expression, so the pointer must not be kept.
std::string groups(std::string_view v) { return std::string(v); }

TEST(HybridHandshake, ClientOffersTheHybridGroupFirstAndNegotiatesIt) {
  auto client = tls::client_ctx(groups(kClientGroups).c_str());
  auto server = tls::server_ctx("X25519MLKEM768");
  ASSERT_TRUE(client && server);
  auto out = tls::handshake(client.get(), server.get());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.version, TLS1_3_VERSION);
  EXPECT_EQ(out.client_group, kGroupId);
  EXPECT_EQ(out.server_group, kGroupId);
  // A single client hello means the server accepted the share that was sent and did not ask for
  // another.
  EXPECT_EQ(out.client_hellos, 1);

  auto hello = tls::client_hello_groups(out.first_client_hello);
  EXPECT_EQ(hello.supported, (std::vector<unsigned>{kGroupId, kX25519, 0x0017, 0x0018}));
  ASSERT_EQ(hello.shares.size(), 1u);  // OpenSSL 3.0 sends one share
  EXPECT_EQ(hello.shares[0].group, kGroupId);
  // The share is the 1,184-byte ML-KEM-768 encapsulation key followed by the 32-byte X25519 key.
  EXPECT_EQ(hello.shares[0].length, 1216u);
}

// One client context serves each case. A second hello is expected where the server lacks the
// hybrid group; a server that merely prefers X25519 still takes the hybrid share already sent. TLS
// 1.2 cannot use the hybrid group, so X25519 is chosen there without a retry.
TEST(HybridHandshake, OtherServersStillWork) {
  auto client = tls::client_ctx(groups(kClientGroups).c_str());
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    const char* server_groups;
    int max_version;
    int version;
    unsigned group;
    int client_hellos;
  };
  const Case cases[] = {
      // The one share is the hybrid one: an X25519-only server asks again.
      {"X25519 only", "X25519", 0, TLS1_3_VERSION, kX25519, 2},
      {"P-384 only", "P-384", 0, TLS1_3_VERSION, 0x0018, 2},
      {"server lists X25519 first", "X25519:X25519MLKEM768", 0, TLS1_3_VERSION, kGroupId, 1},
      {"TLS 1.2 only", "X25519MLKEM768:X25519:P-256", TLS1_2_VERSION, TLS1_2_VERSION, kX25519, 1},
  };
  for (const auto& c : cases) {
    auto server = tls::server_ctx(c.server_groups, c.max_version);
    ASSERT_TRUE(server) << c.name;
    auto out = tls::handshake(client.get(), server.get());
    ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
    EXPECT_EQ(out.version, c.version) << c.name;
    EXPECT_EQ(out.client_hellos, c.client_hellos) << c.name;
    EXPECT_EQ(out.client_group, c.group) << c.name;
  }
}

TEST(HybridHandshake, KeySharesOfTheWrongLengthOrKeyFailTheHandshake) {
  auto client = tls::client_ctx(groups(kClientGroups).c_str());
  auto server = tls::server_ctx("X25519MLKEM768");
  ASSERT_TRUE(client && server);
  using Edit = std::function<bool(std::vector<std::uint8_t>&)>;
  // Makes an edit that lengthens or shortens the share by delta. A delta of 0 runs the same path
  // without a change, which shows that the tampering itself does not break a handshake.
  auto resize = [](int delta) -> Edit {
    return [delta](std::vector<std::uint8_t>& f) { return tls::resize_key_share(f, delta); };
  };
  struct Case {
    const char* name;
    bool server_side;  // whose share is edited
    Edit edit;
    const char* refusal;  // our provider's reason, or null: none
    const char* alert;    // what the refusing side tells the other
  };
  // A right server share has 1,120 bytes, 1,088 of ciphertext and 32 of X25519 key, and a right
  // client share has 1,216, so each length case is off by one byte.
  const Case cases[] = {
      {"server share of 1,119 bytes", true, resize(-1), "bad length", nullptr},
      {"server share of 1,121 bytes", true, resize(+1), "bad length", nullptr},
      {"client share of 1,215 bytes", false, resize(-1), "bad length", "illegal parameter"},
      {"client share of 1,217 bytes", false, resize(+1), "bad length", "illegal parameter"},
      {"client key above q", false, tls::spoil_client_key, "invalid key", "illegal parameter"},
      {"both untouched", true, resize(0), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    bool edited = false;
    // Records whether the edit found a share to work on; without that, a case could end as
    // expected with nothing edited.
    tls::Tamper tamper = [&](std::vector<std::uint8_t>& flight) { edited = c.edit(flight); };
    // The first tamper changes what the server sends and the second what the client sends; the
    // other side is left empty.
    auto out = tls::handshake(client.get(), server.get(),
                              c.server_side ? tls::Tampers{tamper, {}} : tls::Tampers{{}, tamper});
    EXPECT_TRUE(edited) << c.name;
    EXPECT_EQ(out.ok, c.refusal == nullptr) << c.name << ": " << out.error;
    if (c.refusal != nullptr) EXPECT_NE(out.error.find(c.refusal), std::string::npos) << c.name << ": " << out.error;
    if (c.alert != nullptr) EXPECT_NE(out.error.find(c.alert), std::string::npos) << c.name << ": " << out.error;
  }
}

// OpenSSL calls this once for each loaded provider and stops at a return of 0, so it returns 1 to
// have them all counted.
int count_ours(OSSL_PROVIDER* p, void* arg) {
  if (std::string_view(OSSL_PROVIDER_get0_name(p)) == "zazuvpq") ++*static_cast<int*>(arg);
  return 1;
}

TEST(HybridProvider, ConcurrentInstallsInstallOnce) {
  // Each thread writes only its own result, and both are read after the joins, so the results need
  // no lock.
  Result<void> a, b;
  std::thread t1([&] { a = build_provider(); });
  std::thread t2([&] { b = build_provider(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  EXPECT_TRUE(build_provider().has_value());
  int loaded = 0;
  OSSL_PROVIDER_do_all(nullptr, count_ours, &loaded);
  EXPECT_EQ(loaded, 1);
  // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
  // installing ours must leave the default provider loaded too.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 1);
}

}  // namespace
}  // namespace zazuv::tls_pq
