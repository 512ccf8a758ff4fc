#include <gtest/gtest.h>

#include "core/net/net_environment.hpp"
#include "core/net/service_settings.hpp"
#include "core/net/service_settings_read.hpp"
#include "support/net/test_settings.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::net {
namespace {

using zazuv::testing::TempDir;
using zazuv::testing::net::ScopedEnv;
using zazuv::testing::net::write_test_settings;

TEST(ServiceSettings, TheTestFileReplacesTheBuildValues) {
  const ServiceSettings built = [] {
    ScopedEnv none("ZAZUV_TEST_SETTINGS", std::nullopt);
    return read_service_settings();
  }();
  EXPECT_EQ(built.ollama, "http://127.0.0.1:11434");
  EXPECT_TRUE(built.anthropic.starts_with("https://"));
  EXPECT_TRUE(built.extra_ca_pem.empty());

  TempDir dir;
  const auto ca = zazuv::testing::net::trusted_ca().write_ca(dir.path());
  write_test_settings(dir / "s.json", {{"anthropic", "http://127.0.0.1:1234"},
                                       {"update_pubkey", "UlVXQ..."},
                                       {"report_key", "abcdefghijklmnopqrstuvwx"},
                                       {"ca_file", ca.string()},
                                       {"no_such_key", "ignored"}});
  ScopedEnv env("ZAZUV_TEST_SETTINGS", (dir / "s.json").string());
  const ServiceSettings s = read_service_settings();
  EXPECT_EQ(s.anthropic, "http://127.0.0.1:1234");
  EXPECT_EQ(s.update_pubkey, "UlVXQ...");
  EXPECT_EQ(s.report_key, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(s.extra_ca_pem, zazuv::testing::net::trusted_ca().ca_pem());
  EXPECT_EQ(s.openai, built.openai);
  EXPECT_EQ(s.packs_manifest, built.packs_manifest);

  // An unusable file leaves the build values.
  zazuv::testing::put_file(dir / "bad.json", "[1, 2]");
  ScopedEnv bad("ZAZUV_TEST_SETTINGS", (dir / "bad.json").string());
  EXPECT_EQ(read_service_settings().anthropic, built.anthropic);
}

TEST(ServiceSettings, TheProcessKeepsItsFirstReading) {
  // The environment of this program named the run's CA (net_environment.cpp).
  EXPECT_EQ(service_settings().extra_ca_pem, zazuv::testing::net::trusted_ca().ca_pem());
  EXPECT_EQ(&service_settings(), &service_settings());
}

}  // namespace
}  // namespace zazuv::net
