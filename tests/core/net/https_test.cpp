// HTTPS against the fakes: trust through the settings' extra CA, the
// certificate and host checks, and the key-exchange groups offered.

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/net/clip_fetch.hpp"
#include "core/net/crypto_provider.hpp"
#include "core/net/net_environment.hpp"
#include "support/net/fake_server.hpp"

namespace zazuv::net {
namespace {

using zazuv::testing::net::FakeServer;
using zazuv::testing::net::foreign_ca;
using zazuv::testing::net::TlsOptions;
using zazuv::testing::net::trusted_ca;

HttpResult<Response> get(const std::string& url) {
  Transfer t;
  t.request.url = url;
  t.limits.total = std::chrono::seconds(10);
  return collect(std::move(t));
}

TEST(Https, TrustedThroughTheSettingsCaWithTheHybridGroup) {
  ASSERT_TRUE(install_crypto_provider());
  EXPECT_EQ(offered_groups(), "X25519MLKEM768:X25519:P-256:P-384");
  FakeServer fake(TlsOptions{&trusted_ca()});
  fake.answer("/hello", 200, "secure hello");
  fake.start();
  auto r = get(fake.url("/hello"));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->body, "secure hello");
  EXPECT_EQ(fake.negotiated_groups(), std::vector<std::string>{"X25519MLKEM768"});
  // The system's own store does not know the run's CA: curl on its own refuses.
  const std::string cmd = "curl -s -o /dev/null --max-time 5 " + fake.url("/hello");
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST(Https, ServersWithoutTheHybridGroupStillWork) {
  // The fakes share the process, and with it the provider.
  ASSERT_TRUE(install_crypto_provider());
  struct Case {
    const char* name;
    TlsOptions options;
    const char* group;
  };
  const Case cases[] = {
      {"hybrid only", {&trusted_ca(), {"IP:127.0.0.1"}, "X25519MLKEM768", 0}, "X25519MLKEM768"},
      {"X25519 only", {&trusted_ca(), {"IP:127.0.0.1"}, "X25519", 0}, "x25519"},
      {"P-384 only", {&trusted_ca(), {"IP:127.0.0.1"}, "P-384", 0}, "secp384r1"},
      {"TLS 1.2 only", {&trusted_ca(), {"IP:127.0.0.1"}, "", TLS1_2_VERSION}, "TLSv1.2 x25519"},
  };
  for (const auto& c : cases) {
    FakeServer fake(c.options);
    fake.answer("/", 200, "ok");
    fake.start();
    auto r = get(fake.url("/"));
    ASSERT_TRUE(r) << c.name << ": " << r.error().chain_text();
    EXPECT_EQ(fake.negotiated_groups(), std::vector<std::string>{c.group}) << c.name;
  }
}

TEST(Https, UntrustedOrMisnamedCertificatesFailTls) {
  FakeServer foreign(TlsOptions{&foreign_ca()});
  foreign.answer("/", 200, "never");
  foreign.start();
  FakeServer misnamed(TlsOptions{&trusted_ca(), {"DNS:other.example"}});
  misnamed.answer("/", 200, "never");
  misnamed.start();
  for (const FakeServer* fake : {&foreign, &misnamed}) {
    auto r = get(fake->url("/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::tls) << r.error().chain_text();
    auto clip = classify_error(r.error());
    EXPECT_EQ(clip.failure, ClipFailure::tls);
    EXPECT_EQ(clip.detail, r.error().chain_text());
    EXPECT_TRUE(fake->requests().empty());
  }
}

}  // namespace
}  // namespace zazuv::net
