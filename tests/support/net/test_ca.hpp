#pragma once
// A certificate authority made for one test run with the OpenSSL API, and
// server certificates it signs (SAN IP:127.0.0.1 and DNS:localhost by
// default). Keys are P-256, so making them costs a millisecond.

#include <filesystem>
#include <string>
#include <vector>

namespace zazuv::testing::net {

struct ServerCert {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  explicit TestCa(std::string common_name = "Zazuv Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  // A certificate for these subject alternative names ("IP:127.0.0.1",
  // "DNS:localhost", ...).
  ServerCert issue(const std::vector<std::string>& names = {"IP:127.0.0.1", "DNS:localhost"}) const;
  // Writes ca_pem() into `folder`/`name`; gives the path.
  std::filesystem::path write_ca(const std::filesystem::path& folder, const std::string& name = "ca.pem") const;

 private:
  struct Impl;
  Impl* impl_;
  std::string ca_pem_;
};

}  // namespace zazuv::testing::net
