// net::fetch against loopback fakes: statuses, limits, redirects, the
// local-network rules, time-outs, cut bodies and cancel.

#include <gtest/gtest.h>

#include <thread>

#include "core/net/clip_fetch.hpp"
#include "support/net/codings.hpp"
#include "support/net/fake_server.hpp"
#include "support/net/test_settings.hpp"

namespace zazuv::net {
namespace {

using namespace std::chrono_literals;
using zazuv::testing::net::FakeServer;
using zazuv::testing::net::LoopbackProxy;
using zazuv::testing::net::ScopedEnv;

ClipClient client(ClipSettings s = {}) {
  auto c = build_clip_client(s, true);
  EXPECT_TRUE(c);
  return *c;
}

ClipError fails(const ClipResult<FetchedBody>& r) {
  EXPECT_FALSE(r) << "fetched " << (r ? r->body.size() : 0) << " bytes";
  return r ? ClipError{} : r.error();
}

ClipError only(ClipFailure f) { return ClipError{f, std::nullopt}; }

constexpr std::uint64_t kPage = 10'485'760;

TEST(Fetch, PageWithTypeCharsetAndFinalAddress) {
  FakeServer fake;
  fake.answer("/a", 200, "<p>hi</p>", {}, "TEXT/HTML; Charset='ISO-8859-1'");
  fake.redirect("/start", 302, "/a");
  fake.start();
  auto r = fetch(client(), fake.url("/start#frag"), FetchKind::page, nullptr);
  ASSERT_TRUE(r) << r.error().detail.value_or("");
  EXPECT_EQ(r->final_url, fake.url("/a"));
  EXPECT_EQ(r->mime, "text/html");
  EXPECT_EQ(r->charset, "ISO-8859-1");
  EXPECT_EQ(r->body, "<p>hi</p>");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/start");
  EXPECT_EQ(reqs[0].header("User-Agent"), kClipUserAgent);
}

TEST(Fetch, StatusesBecomeFailures) {
  FakeServer fake;
  fake.answer("/missing", 404, "not here");
  fake.answer("/same", 304);
  fake.answer("/zip", 200, "PK\x03\x04", {}, "application/zip");
  fake.redirect("/moved-nowhere", 300, "/a");
  fake.start();
  struct Case {
    const char* path;
    ClipError error;
  };
  const Case cases[] = {
      {"/missing", {ClipFailure::http, "404"}},
      {"/same", {ClipFailure::redirect, "304"}},
      {"/zip", {ClipFailure::unsupported, "application/zip"}},
      {"/moved-nowhere", {ClipFailure::redirect, "300"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(fetch(client(), fake.url(c.path), FetchKind::page, nullptr)), c.error) << c.path;
}

TEST(Fetch, PageLimitExactAndOneMoreWithAndWithoutLength) {
  FakeServer fake;
  fake.slow("/exact-len", "text/html", kPage, 1 << 20, 0ms, true);
  fake.slow("/over-len", "text/html", kPage + 1, 1 << 20, 0ms, true);
  fake.slow("/exact-chunked", "text/html", kPage, 1 << 20, 0ms, false);
  fake.slow("/over-chunked", "text/html", kPage + 1, 1 << 20, 0ms, false);
  fake.start();
  for (const char* path : {"/exact-len", "/exact-chunked"}) {
    auto r = fetch(client(), fake.url(path), FetchKind::page, nullptr);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->body.size(), kPage) << path;
  }
  for (const char* path : {"/over-len", "/over-chunked"})
    EXPECT_EQ(fails(fetch(client(), fake.url(path), FetchKind::page, nullptr)), only(ClipFailure::too_large)) << path;
}

TEST(Fetch, LimitsByKindAndType) {
  ClipSettings s;
  s.page_limit = 100;
  s.document_limit = 200;
  s.picture_limit = 50;
  FakeServer fake;
  fake.slow("/pdf", "application/pdf", 150, 150, 0ms, true);
  fake.slow("/untyped", "", 150, 150, 0ms, true);
  fake.slow("/html", "text/html", 150, 150, 0ms, true);
  fake.slow("/picture", "application/zip", 50, 50, 0ms, true);
  fake.slow("/big-picture", "image/png", 51, 51, 0ms, false);
  fake.slow("/unreadable-type", "text/html\xE9", 150, 150, 0ms, true);
  fake.start();
  EXPECT_TRUE(fetch(client(s), fake.url("/pdf"), FetchKind::page, nullptr));
  EXPECT_TRUE(fetch(client(s), fake.url("/untyped"), FetchKind::page, nullptr));
  EXPECT_EQ(fails(fetch(client(s), fake.url("/html"), FetchKind::page, nullptr)), only(ClipFailure::too_large));
  // A Content-Type that is not ASCII text counts as none: the document limit.
  auto unreadable = fetch(client(s), fake.url("/unreadable-type"), FetchKind::page, nullptr);
  ASSERT_TRUE(unreadable) << unreadable.error().detail.value_or("");
  EXPECT_EQ(unreadable->mime, std::nullopt);
  // A picture is judged by the picture limit alone, whatever its type.
  EXPECT_TRUE(fetch(client(s), fake.url("/picture"), FetchKind::picture, nullptr));
  EXPECT_EQ(fails(fetch(client(s), fake.url("/big-picture"), FetchKind::picture, nullptr)),
            only(ClipFailure::too_large));
}

// A page compressed although nobody asked is clipped as its text, and the
// page limit counts the decoded bytes: a small gzip bomb is too large.
TEST(Fetch, ACompressedPageIsDecodedUnderThePageLimit) {
  namespace codings = zazuv::testing::net;
  const std::string article = "<html><body><article><p>" + std::string(1000, 'w') + "</p></article></body></html>";
  FakeServer fake;
  fake.answer("/article", 200, codings::gzip(article), {{"Content-Encoding", "gzip"}}, "text/html");
  fake.answer("/bomb", 200, codings::gzip(std::string(kPage + 1, ' ')), {{"Content-Encoding", "gzip"}}, "text/html");
  fake.start();
  auto r = fetch(client(), fake.url("/article"), FetchKind::page, nullptr);
  ASSERT_TRUE(r) << r.error().detail.value_or("");
  EXPECT_EQ(r->body, article);
  EXPECT_EQ(fails(fetch(client(), fake.url("/bomb"), FetchKind::page, nullptr)), only(ClipFailure::too_large));
}

TEST(Fetch, DeclaredLengthOverTheLimitIsRefusedBeforeTheBody) {
  FakeServer fake;
  // 20 MiB declared, sent slowly: reading it would take seconds.
  fake.slow("/huge", "text/html", 2 * kPage, 4096, 200ms, true);
  fake.start();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fails(fetch(client(), fake.url("/huge"), FetchKind::page, nullptr)), only(ClipFailure::too_large));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(Fetch, FiveRedirectsAreFollowed) {
  FakeServer fake;
  for (int i = 0; i < 5; ++i) fake.redirect("/hop" + std::to_string(i), 302, "/hop" + std::to_string(i + 1));
  fake.answer("/hop5", 200, "five", {}, "text/plain");
  fake.start();
  auto five = fetch(client(), fake.url("/hop0"), FetchKind::page, nullptr);
  ASSERT_TRUE(five) << five.error().detail.value_or("");
  EXPECT_EQ(five->body, "five");
  EXPECT_EQ(five->final_url, fake.url("/hop5"));
  // The limit is the client's setting.
  ClipSettings four;
  four.redirect_limit = 4;
  auto e = fails(fetch(client(four), fake.url("/hop0"), FetchKind::page, nullptr));
  EXPECT_EQ(e.failure, ClipFailure::redirect);
  EXPECT_TRUE(e.detail && e.detail->ends_with("too many redirects")) << e.detail.value_or("");
}

TEST(Fetch, SixthRedirectIsTooMany) {
  FakeServer fake;
  for (int i = 0; i < 6; ++i) fake.redirect("/r" + std::to_string(i), 301, "/r" + std::to_string(i + 1));
  fake.answer("/r6", 200, "never", {}, "text/plain");
  fake.start();
  auto e = fails(fetch(client(), fake.url("/r0"), FetchKind::page, nullptr));
  EXPECT_EQ(e.failure, ClipFailure::redirect);
  EXPECT_TRUE(e.detail && e.detail->ends_with("too many redirects")) << e.detail.value_or("");
  EXPECT_EQ(fake.requests().size(), 6u);
}

TEST(Fetch, StallEndsInTimeoutWithinItsLimit) {
  FakeServer fake;
  fake.stall("/stall", "<html>");
  fake.start();
  ClipSettings s;
  s.page_time_limit = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fails(fetch(client(s), fake.url("/stall"), FetchKind::page, nullptr)), only(ClipFailure::timeout));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1500ms);
}

TEST(Fetch, DroppedConnectionIsOffline) {
  FakeServer fake;
  fake.cut("/cut", 1000, "<html>only this");
  fake.start();
  auto e = fails(fetch(client(), fake.url("/cut"), FetchKind::page, nullptr));
  EXPECT_EQ(e.failure, ClipFailure::offline);
  EXPECT_TRUE(e.detail && !e.detail->empty());
  // Nothing listens on a port that was just given back.
  int port;
  {
    FakeServer gone;
    port = gone.start();
  }
  auto refused = fails(fetch(client(), "http://127.0.0.1:" + std::to_string(port) + "/", FetchKind::page, nullptr));
  EXPECT_EQ(refused.failure, ClipFailure::offline);
}

TEST(Fetch, CancelDuringALargeBodyStopsBeforeTheNextChunk) {
  FakeServer fake;
  fake.slow("/big", "text/html", 8 << 20, 65'536, 20ms, false);
  fake.start();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ClipClient c = client();
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    cancel->store(true);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto e = fails(fetch(c, fake.url("/big"), FetchKind::page, cancel));
  canceller.join();
  EXPECT_EQ(e, only(ClipFailure::cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // Already cancelled: nothing is requested.
  EXPECT_EQ(fails(fetch(c, fake.url("/big"), FetchKind::page, cancel)), only(ClipFailure::cancelled));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(Fetch, BadAddressIsBadUrl) {
  EXPECT_EQ(fails(fetch(client(), "ftp://example.com/", FetchKind::page, nullptr)), only(ClipFailure::bad_url));
}

// A public page redirecting into the local network, seen through a
// loopback proxy that stands for the internet.
TEST(Fetch, PublicPageRedirectingIntoTheLocalNetworkIsRefused) {
  FakeServer local;
  local.answer("/secret", 200, "router admin", {}, "text/plain");
  local.start();
  FakeServer site;
  site.redirect("/to-ip", 302, local.url("/secret"));
  site.redirect("/to-mapped", 302, "http://[::ffff:127.0.0.1]:" + std::to_string(local.port()) + "/secret");
  site.redirect("/to-name", 302, "http://admin.localhost./secret");
  site.redirect("/to-public", 302, "http://other.example/page");
  site.start();
  FakeServer other;
  other.answer("/page", 200, "public", {}, "text/plain");
  other.start();
  LoopbackProxy proxy;
  proxy.map("public.example", site.port());
  proxy.map("other.example", other.port());
  proxy.start();
  ScopedEnv env("http_proxy", proxy.address());

  for (const char* path : {"/to-ip", "/to-mapped", "/to-name"}) {
    auto e = fails(fetch(client(), std::string("http://public.example") + path, FetchKind::page, nullptr));
    EXPECT_EQ(e.failure, ClipFailure::redirect) << path;
    EXPECT_TRUE(e.detail && e.detail->ends_with("redirect refused")) << path << ": " << e.detail.value_or("");
  }
  EXPECT_TRUE(local.requests().empty());
  auto ok = fetch(client(), "http://public.example/to-public", FetchKind::page, nullptr);
  ASSERT_TRUE(ok) << ok.error().detail.value_or("");
  EXPECT_EQ(ok->body, "public");
  EXPECT_EQ(ok->final_url, "http://other.example/page");
  EXPECT_EQ(proxy.targets().front(), "http://public.example/to-ip");
}

// A public name that resolves to a loopback address: the host text passes,
// the connected address does not.
TEST(Fetch, PublicNameResolvingLocallyIsRefusedLikeALocalAddress) {
  FakeServer local;
  local.answer("/secret", 200, "router admin", {}, "text/plain");
  local.answer("/pic.png", 200, "\x89PNG", {}, "image/png");
  local.start();
  FakeServer site;
  site.redirect("/start", 302, "http://rebound.example:" + std::to_string(local.port()) + "/secret");
  site.start();
  ClipClient c = client();
  c.resolve = {"rebound.example:" + std::to_string(local.port()) + ":127.0.0.1",
               "page.example:" + std::to_string(site.port()) + ":127.0.0.1"};
  auto e = fails(fetch(c, "http://page.example:" + std::to_string(site.port()) + "/start", FetchKind::page, nullptr));
  EXPECT_EQ(e.failure, ClipFailure::redirect);
  EXPECT_TRUE(e.detail && e.detail->ends_with("redirect refused")) << e.detail.value_or("");
  // A picture named by a public page, on such a name: not fetched.
  const std::string pic = "http://rebound.example:" + std::to_string(local.port()) + "/pic.png";
  EXPECT_FALSE(fetch(c, pic, FetchKind::picture, nullptr, "https://news.example/article"));
  EXPECT_TRUE(local.requests().empty());
  // The writer's own address and pictures of a local page are fine.
  EXPECT_TRUE(fetch(c, "http://rebound.example:" + std::to_string(local.port()) + "/secret", FetchKind::page, nullptr));
  EXPECT_TRUE(fetch(c, pic, FetchKind::picture, nullptr, local.url("/page")));
}

}  // namespace
}  // namespace zazuv::net
