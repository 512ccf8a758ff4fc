/*
 * Runs the asset table generator as a separate program on a small interface folder and searches
 * the C++ source it writes. The expected script hashes come from the openssl command line, so the
 * generator is not checked against its own hashing. It needs a shell with openssl and base64.
 */
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zazuv::interface {
namespace {

// Collects standard output only. A pipe that cannot be opened gives an empty string, and the
// command's exit status is dropped, so a failing command shows up only as missing output.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generator hashes the pages' inline scripts (not those with a src) as
// the openssl command line does, and refuses a folder without a start page.
TEST(AssetTableGenTest, InlineScriptsAreHashedInAscendingOrder) {
  testing::TempDir tmp;
  testing::put_file(tmp / "ui/index.html",
                    "<head><script src=\"/theme-boot.js\"></script><script>a()</script></head>"
                    "<body><script type=\"module\">b()</script></body>");
  testing::put_file(tmp / "ui/theme-boot.js", "x");
  // The single quotes keep paths with spaces together in the shell. The generator has to exit with
  // 0 before its output is read.
  ASSERT_EQ(std::system(fmt::format("'{}' '{}' '{}'", ZAZUV_ASSET_TABLE_GEN, (tmp / "ui").string(),
                                    (tmp / "table.cpp").string()).c_str()), 0);
  const std::string table = slurp(tmp / "table.cpp");
  std::vector<std::string> want;
  for (std::string script : {"a()", "b()"}) {
    testing::put_file(tmp / "s", script);
    // base64 ends its output with a newline, which must go before the hash is put in quotes.
    std::string b64 = run_command(fmt::format("openssl dgst -sha256 -binary '{}' | base64", (tmp / "s").string()));
    while (!b64.empty() && b64.back() == '\n') b64.pop_back();
    want.push_back("\"sha256-" + b64 + "\"");
  }
  // Hash order has nothing to do with script order, so the expected values are sorted before their
  // positions in the table are compared.
  std::sort(want.begin(), want.end());
  const std::size_t first = table.find(want[0]);
  const std::size_t second = table.find(want[1]);
  ASSERT_NE(first, std::string::npos) << table;
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(table.find("{\"/index.html\", {kData0"), std::string::npos);
  // The page has three script elements, but the one with a src is not hashed, which leaves two.
  EXPECT_NE(table.find("std::span(kScriptHashes).first(2)"), std::string::npos);
  std::filesystem::remove(tmp / "ui/index.html");
  // The error text is discarded; only the non-zero exit status counts.
  EXPECT_NE(std::system(fmt::format("'{}' '{}' '{}' 2>/dev/null", ZAZUV_ASSET_TABLE_GEN, (tmp / "ui").string(),
                                    (tmp / "t2.cpp").string()).c_str()), 0);
}

}  // namespace
}  // namespace zazuv::interface
