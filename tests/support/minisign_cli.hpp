#pragma once
// Keys and signatures made by the `minisign` command line, so that the
// verifier is checked against the real signer rather than against itself.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace zazuv::testing {

inline std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A key pair without a password in its own folder.
class MinisignKey {
 public:
  MinisignKey() {
    run("minisign -G -W -q -p " + shell_quote(pub_path().string()) + " -s " + shell_quote(sec_path().string()) +
        " </dev/null >/dev/null 2>&1");
  }

  std::filesystem::path pub_path() const { return dir_ / "key.pub"; }
  std::filesystem::path sec_path() const { return dir_ / "key.sec"; }
  // The public key file's text (comment line and key line).
  std::string public_text() const { return slurp(pub_path()); }

  // The text of a signature file over `bytes`; `legacy` signs the raw file
  // (minisign -l) instead of its digest.
  std::string sign(std::string_view bytes, std::string_view trusted_comment, bool legacy = false) const {
    auto file = dir_ / "payload";
    put_file(file, bytes);
    sign_file(file, trusted_comment, legacy);
    return slurp(dir_ / "payload.minisig");
  }

  // Signs a file in place, writing `sig` (default: the file's name plus
  // ".minisig").
  void sign_file(const std::filesystem::path& file, std::string_view trusted_comment, bool legacy = false,
                 const std::filesystem::path& sig = {}) const {
    auto out = sig.empty() ? std::filesystem::path(file.string() + ".minisig") : sig;
    run("minisign -S -s " + shell_quote(sec_path().string()) + (legacy ? " -l" : "") + " -t " +
        shell_quote(trusted_comment) + " -m " + shell_quote(file.string()) + " -x " + shell_quote(out.string()) +
        " </dev/null >/dev/null 2>&1");
  }

 private:
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  }
  TempDir dir_;
};

}  // namespace zazuv::testing
