/*
 * Checks how embedded interface files are found, decompressed and served with a content security
 * policy. TableTest builds a small table by hand, and serve_page turns a path and a base policy
 * into a response. EmbeddedTableTest compares the built-in table with the folder it was made from.
 * NonceTest covers placeholders in a page, which get new values on each request that must also
 * appear in the policy.
 */
#include <brotli/encode.h>

#include <fstream>

#include <gtest/gtest.h>

#include "desktop/window/app_context.hpp"
#include "desktop/window/interface_assets.hpp"

namespace zazuv::interface {
namespace {

std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // The size goes in as the room available and comes back as the bytes written, so the buffer is
  // cut to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string header(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  // A marker instead of an empty string, so that a missing header differs from one with an empty
  // value.
  return "<none>";
}

// A small table: a start page, a script, a nested page and one entry whose
// stream is broken.
class TableTest : public ::testing::Test {
 protected:
  TableTest() {
    index_ = brotli("<title>Zazuv</title>");
    script_ = brotli("console.log(1)");
    guide_ = brotli("<p>guide</p>");
    // Only the first three bytes of the stream are kept, so it starts like a stream but cannot be
    // decompressed to the end.
    broken_ = brotli("lost").substr(0, 3);
    // The keys stand in ascending order, as the embedded table is also required to have them; a
    // new entry belongs in its sorted place.
    files_ = {AssetEntry{"/assets/app-12345678.js", script_}, AssetEntry{"/broken.js", broken_},
              AssetEntry{"/docs/index.html", guide_}, AssetEntry{"/index.html", index_}};
    assets_ = InterfaceAssets{files_, hashes_, pages_};
  }
  std::string index_, script_, guide_, broken_;
  std::vector<AssetEntry> files_;
  std::vector<std::string_view> hashes_{"sha256-AAAA", "sha256-BBBB"};
  std::vector<std::string_view> page_extra_{"sha256-PAGE"};
  std::vector<PageHashes> pages_{PageHashes{"/index.html", page_extra_}};
  InterfaceAssets assets_;
};

TEST_F(TableTest, PathsFallBackToPagesAndThenToTheStartPage) {
  struct Case {
    std::string_view path;
    std::string_view body;
    std::string_view type;
  };
  // The path is decoded and tried as a key, then as a folder with its own index.html, and at last
  // the start page answers. So /docs gives /docs/index.html, while /binder/42 has neither and gets
  // the start page, still with status 200.
  const Case cases[] = {
      {"/", "<title>Zazuv</title>", "text/html"},
      {"", "<title>Zazuv</title>", "text/html"},
      {"/assets/app-12345678.js", "console.log(1)", "text/javascript"},
      {"/assets%2Fapp-12345678.js", "console.log(1)", "text/javascript"},
      {"/docs", "<p>guide</p>", "text/html"},
      {"/docs/", "<p>guide</p>", "text/html"},
      {"/binder/42", "<title>Zazuv</title>", "text/html"},
      {"/../../etc/passwd", "<title>Zazuv</title>", "text/html"},
      {"/%zz", "<title>Zazuv</title>", "text/html"},
      // A stream that does not decompress counts as absent.
      {"/broken.js", "<title>Zazuv</title>", "text/html"},
  };
  const std::string policy = context::security_policy();
  for (const Case& c : cases) {
    Response r = serve_page(assets_, policy, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.headers.front().first, "Content-Type") << c.path;
    // The policy goes with HTML answers only; the script has no such header.
    EXPECT_EQ(header(r, "Content-Security-Policy") != "<none>", c.type == "text/html") << c.path;
  }
}

TEST_F(TableTest, PagesCarryThePolicyWithTheScriptAndPageHashes) {
  const std::string policy = context::security_policy();
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
            "connect-src 'self' ipc: zazuv-asset:; img-src 'self' data: blob: zazuv-asset:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:");
  // The hashes are added at the end of script-src, shared ones first and then those of the page,
  // and the other directives stay as they were.
  EXPECT_EQ(header(serve_page(assets_, policy, "/"), "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA' 'sha256-BBBB' 'sha256-PAGE'; "
            "worker-src 'self'; connect-src 'self' ipc: zazuv-asset:; img-src 'self' data: blob: zazuv-asset:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:");
  // Another page gets the shared hashes only.
  EXPECT_NE(header(serve_page(assets_, policy, "/docs"), "Content-Security-Policy").find("'sha256-BBBB';"),
            std::string::npos);
  EXPECT_EQ(header(serve_page(assets_, policy, "/docs"), "Content-Security-Policy").find("PAGE"), std::string::npos);
}

TEST_F(TableTest, WithoutAReadableStartPageTheShellAnswersAnError) {
  // /index.html is the last entry, so this removes the start page. The table is then rebuilt from
  // the three remaining entries.
  files_.pop_back();
  assets_ = InterfaceAssets{files_, hashes_, pages_};
  // With nothing left to fall back on, an unknown path gives 500 instead of 404.
  EXPECT_EQ(serve_page(assets_, "", "/nothing").status, 500);
  EXPECT_EQ(decompress(broken_), std::nullopt);
  // A complete stream followed by one more byte is rejected as well, so the data must end exactly
  // where the stream does.
  EXPECT_EQ(decompress(index_ + "x"), std::nullopt);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The table the build generated holds every file of the interface folder,
// each decompressing to the file's bytes.
TEST(EmbeddedTableTest, HoldsTheInterfaceFolder) {
  const InterfaceAssets assets = embedded_assets();
  const std::filesystem::path dir = ZAZUV_INTERFACE_DIR;
  std::size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string writes forward slashes on every platform, which is the form the keys have.
    const std::string key = "/" + std::filesystem::relative(item.path(), dir).generic_string();
    const AssetEntry* entry = find_entry(assets, key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(decompress(entry->data), read_file(item.path())) << key;
  }
  // The loop shows that each file has an entry; equal counts then show that the table has no
  // entries beyond them.
  EXPECT_EQ(assets.files.size(), files);
  EXPECT_TRUE(std::is_sorted(assets.files.begin(), assets.files.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  // The start page: the theme boot script first in the head, one module,
  // the app element and the title; no inline script, so no script hashes.
  const std::string index = *decompress(find_entry(assets, "/index.html")->data);
  // Six is the length of the <head> tag, so the rest begins just behind it. The next check skips
  // line breaks and spaces before the first element.
  const std::string head = index.substr(index.find("<head>") + 6);
  EXPECT_TRUE(head.substr(head.find_first_not_of("\n ")).starts_with("<script src=\"/theme-boot.js\"></script>"));
  EXPECT_NE(index.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(index.find("<title>Zazuv</title>"), std::string::npos);
  EXPECT_TRUE(assets.script_hashes.empty());
  // The start page keeps its entry in the page list even though it has no hashes.
  ASSERT_EQ(assets.page_hashes.size(), 1u);
  EXPECT_EQ(assets.page_hashes[0].key, "/index.html");
  EXPECT_TRUE(assets.page_hashes[0].hashes.empty());
}

}  // namespace
}  // namespace zazuv::interface

namespace zazuv::interface {
namespace {

TEST(NonceTest, PlaceholdersGetFreshNoncesInTheirDirectives) {
  std::string page =
      "<script nonce=\"__ZAZUV_NONCE__\">a()</script><style nonce=\"__ZAZUV_NONCE__\">p{}</style>"
      "<script type=\"module\" nonce=\"__ZAZUV_NONCE__\"></script>";
  int n = 0;
  // The counter makes the order visible: placeholders are filled from the start of the page, so
  // the scripts get N1 and N3 and the style between them gets N2.
  const Nonces nonces = fill_nonces(page, [&] { return "N" + std::to_string(++n); });
  EXPECT_EQ(page,
            "<script nonce=\"N1\">a()</script><style nonce=\"N2\">p{}</style>"
            "<script type=\"module\" nonce=\"N3\"></script>");
  EXPECT_EQ(nonces.scripts, (std::vector<std::string>{"N1", "N3"}));
  EXPECT_EQ(nonces.styles, (std::vector<std::string>{"N2"}));
  // The table is empty, so no hashes appear and each kind of nonce lands only in its own
  // directive.
  EXPECT_EQ(page_policy("script-src 'self'; style-src 'self'", InterfaceAssets{}, "/index.html", nonces),
            "script-src 'self' 'nonce-N1' 'nonce-N3'; style-src 'self' 'nonce-N2'");

  // Served twice, a page with a placeholder carries two different nonces.
  const std::string stream = [] {
    const std::string text = "<script nonce=\"__ZAZUV_NONCE__\"></script>";
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }();
  const AssetEntry files[] = {{"/index.html", stream}};
  const InterfaceAssets assets{files, {}, {}};
  const Response a = serve_page(assets, "script-src 'self'", "/");
  const Response b = serve_page(assets, "script-src 'self'", "/");
  EXPECT_NE(a.body, b.body);
  EXPECT_EQ(a.body.find("__ZAZUV_NONCE__"), std::string::npos);
  // The text <script nonce=" is 15 characters long, so the nonce starts at 15 and runs to the next
  // quote.
  const std::string nonce = a.body.substr(15, a.body.find('"', 15) - 15);
  EXPECT_EQ(nonce.size(), 24u);
  // The header must name the same nonce as the body, or the page's own script would be blocked. It
  // stands second, after the content type.
  EXPECT_EQ(a.headers[1].second, "script-src 'self' 'nonce-" + nonce + "'");
}

}  // namespace
}  // namespace zazuv::interface
