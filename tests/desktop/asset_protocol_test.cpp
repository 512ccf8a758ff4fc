/*
 * Checks which project files the asset protocol hands out and with which headers. A fixture builds
 * a book folder with permitted, refused and escaping entries, and answer() runs one request
 * through respond and returns what it was given. Refusals and missing files are told apart by
 * status 403 and 404. The last test covers request_path, which cuts the still encoded path out of
 * a URL.
 */
#include <gtest/gtest.h>

#include "desktop/window/asset_protocol.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::asset_protocol {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

interface::Response answer(const std::optional<fs::path>& root, std::string_view path,
                           std::optional<std::string> origin = std::nullopt) {
  // respond must call back exactly once and before it returns, since the locals are captured by
  // reference and read right after. Without an answer the result has status 0, which matches no
  // expected status.
  std::optional<interface::Response> got;
  int calls = 0;
  respond(root, path, origin, [&](interface::Response r) {
    ++calls;
    got = std::move(r);
  });
  EXPECT_EQ(calls, 1);
  return got.value_or(interface::Response{0, {}, {}});
}

// A project with pictures, research PDFs, a hidden folder, a PDF outside
// research and links that lead out of it.
class AssetProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "book";
    put_file(root_ / "pic/a.png", "PNGDATA");
    put_file(root_ / "pic/B.PNG", "UPPER");
    put_file(root_ / "research/papers/x.pdf", "%PDF-1.7");
    put_file(root_ / "notes/y.pdf", "%PDF-1.7");
    put_file(root_ / ".zazuv/cache.png", "hidden");
    put_file(root_ / "pic/logo.svg", "<svg/>");
    put_file(root_ / "manuscript/a.md", "text");
    // The outside files really exist, so a 403 for them comes from the path rule and not from a
    // missing target.
    put_file(tmp_ / "outside.png", "secret");
    put_file(tmp_ / "outside.pdf", "secret");
    // The link's own name looks permitted, so only following it to its target shows that it leaves
    // the project.
    fs::create_symlink(tmp_ / "outside.png", root_ / "pic/out.png");
    fs::create_symlink(tmp_ / "outside.pdf", root_ / "research/out.pdf");
  }
  testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(AssetProtocolTest, StatusesByPath) {
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
  };
  // Paths are judged after decoding: %2F is a slash, %5C a backslash and %3A a colon. PDFs pass
  // only below the research folder, so notes/y.pdf and a top-level research.pdf get 403. A
  // permitted name without a file, pic/missing.png, gets 404, while the malformed escape %ZZ is
  // refused.
  const Case cases[] = {
      {"pic%2Fa.png", 200, "image/png"},
      {"pic/a.png", 200, "image/png"},
      {"pic%2FB.PNG", 200, "image/png"},
      {"research%2Fpapers%2Fx.pdf", 200, "application/pdf"},
      {"notes%2Fy.pdf", 403, ""},
      {"pic%2F..%2F..%2Foutside.png", 403, ""},
      {"..%2Foutside.png", 403, ""},
      {".zazuv%2Fcache.png", 403, ""},
      {"pic%5Ca.png", 403, ""},
      {"c%3A%2Fpic%2Fa.png", 403, ""},
      {"%2Fpic%2Fa.png", 403, ""},
      {"pic%2F%2Fa.png", 403, ""},
      {"pic%2Flogo.svg", 403, ""},
      {"manuscript%2Fa.md", 403, ""},
      {"research.pdf", 403, ""},
      {"", 403, ""},
      {"pic%2Fa.png%ZZ", 403, ""},
      {"pic%2Fout.png", 403, ""},
      {"research%2Fout.pdf", 403, ""},
      {"pic%2Fmissing.png", 404, ""},
  };
  for (const Case& c : cases) {
    interface::Response r = answer(root_, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      // Without an origin there are three headers; the type comes first, and the test below fixes
      // the other two.
      ASSERT_EQ(r.headers.size(), 3u) << c.path;
      EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", std::string(c.type)}));
    } else {
      EXPECT_TRUE(r.headers.empty()) << c.path;
      EXPECT_TRUE(r.body.empty()) << c.path;
    }
  }
  EXPECT_EQ(answer(root_, "pic%2Fa.png").body, "PNGDATA");
  EXPECT_EQ(answer(root_, "research%2Fpapers%2Fx.pdf").body, "%PDF-1.7");
}

TEST_F(AssetProtocolTest, OnlyInterfaceOriginsAreEchoedAndHeadersKeepTheirOrder) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers plain = {{"Content-Type", "image/png"}, {"X-Content-Type-Options", "nosniff"},
                         {"Cache-Control", "no-cache"}};
  for (std::string_view origin : kInterfaceOrigins) {
    Headers want = plain;
    // The origin header goes in front, and the comparison is by position, so a changed order fails
    // too.
    want.insert(want.begin(), {"Access-Control-Allow-Origin", std::string(origin)});
    EXPECT_EQ(answer(root_, "pic%2Fa.png", std::string(origin)).headers, want) << origin;
  }
  // An unknown origin is still served with status 200 and the full body; it only lacks the header
  // that would let another origin read the answer. The second value merely begins like an
  // interface origin, so a prefix match would not do.
  for (std::string origin : {"https://example.com", "zazuv://localhost.evil", "null", ""}) {
    interface::Response r = answer(root_, "pic%2Fa.png", origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, plain) << origin;
    EXPECT_EQ(r.body, "PNGDATA");
  }
  EXPECT_EQ(answer(root_, "pic%2Fa.png").headers, plain);
}

TEST_F(AssetProtocolTest, WithoutAProjectOrARootEverythingIsNotFound) {
  // No open project and a root folder that does not exist give the same 404, not a refusal.
  EXPECT_EQ(answer(std::nullopt, "pic%2Fa.png").status, 404);
  EXPECT_EQ(answer(tmp_ / "gone", "pic%2Fa.png").status, 404);
}

TEST(RequestPathTest, ThePathStaysEncodedWithoutQueryFragmentOrOneSlash) {
  EXPECT_EQ(request_path("zazuv-asset://localhost/pic%2Fa.png"), "pic%2Fa.png");
  EXPECT_EQ(request_path("zazuv-asset://localhost/pic%2Fa.png?x=1#top"), "pic%2Fa.png");
  // Only one leading slash is removed, so the second stays in the path as a sign of an absolute
  // path.
  EXPECT_EQ(request_path("zazuv-asset://localhost//etc/passwd"), "/etc/passwd");
  EXPECT_EQ(request_path("zazuv-asset://localhost"), "");
  EXPECT_EQ(request_path("zazuv-asset:pic%2Fa.png"), "pic%2Fa.png");
}

}  // namespace
}  // namespace zazuv::asset_protocol
