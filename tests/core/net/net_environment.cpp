#include "core/net/net_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/net/test_settings.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing::net {
namespace {

struct Shared {
  TempDir dir;
  TestCa trusted{"Zazuv Test CA"};
  TestCa foreign{"Untrusted Test CA"};
  std::filesystem::path settings;
};

Shared& shared() {
  static Shared s;
  return s;
}

class NetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Shared& s = shared();
    const auto ca = s.trusted.write_ca(s.dir.path());
    s.settings = s.dir / "settings.json";
    write_test_settings(s.settings, {{"ca_file", ca.string()}, {"report_key", "test-report-key-0123456789"}});
    ::setenv("ZAZUV_TEST_SETTINGS", s.settings.c_str(), 1);
    // The machine's proxy settings must not reach the fakes: neither the
    // environment's nor, through the session's name, the desktop's.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
      ::unsetenv(name);
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

}  // namespace

const TestCa& trusted_ca() { return shared().trusted; }
const TestCa& foreign_ca() { return shared().foreign; }
const std::filesystem::path& settings_file() { return shared().settings; }

}  // namespace zazuv::testing::net
