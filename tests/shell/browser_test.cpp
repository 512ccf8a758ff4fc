// The desktop opener: xdg-open as found on PATH, given the target as its one
// argument, and a clear error when there is none.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/browser.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH replaced for one test.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    // The old value is copied before `setenv` runs, because the pointer from `getenv` may not
    // outlive the change.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::string read_when_there(const fs::path& file) {
  // The opener runs on its own, so its result is polled for, up to 400 times 25 ms, or 10 seconds.
  // If the file never comes, the text is empty and the comparison fails.
  for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(25ms);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenInBrowserTest, StartsTheXdgOpenFirstOnPathWithTheTarget) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path seen = dir.path() / "seen";
  {
    std::ofstream script(bin / "xdg-open");
    // The script records the argument count and the first argument, then renames the finished file
    // into place, so the reader can't catch it half written.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen.string() << ".tmp' && mv '" << seen.string()
           << ".tmp' '" << seen.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The test's folder comes first to win over an installed opener; the others are needed for `mv`.
  PathOverride path(bin.string() + ":/usr/bin:/bin");
  // The blank, `&` and quotes would be split or changed if a shell handled the target.
  const std::string url = "https://example.test/a b?c=1&d='x'";
  ASSERT_TRUE(open_in_browser(url));
  EXPECT_EQ(read_when_there(seen), "1|" + url);
}

TEST(OpenInBrowserTest, NoOpenerOnPathIsNotFound) {
  testing::TempDir dir;
  PathOverride path(dir.path().string());
  auto started = open_in_browser("https://example.test/");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, IoKind::NotFound);
}

}  // namespace
}  // namespace zazuv::lib
