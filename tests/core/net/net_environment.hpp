#pragma once
// What every network test of this program shares: the run's certificate
// authority, trusted through the ZAZUV_TEST_SETTINGS file's "ca_file".

#include <filesystem>

#include "support/net/test_ca.hpp"

namespace zazuv::testing::net {

const TestCa& trusted_ca();
// A second authority that nothing trusts.
const TestCa& foreign_ca();
const std::filesystem::path& settings_file();

}  // namespace zazuv::testing::net
