// The generic transfer the AI, pack, update and report clients use: request
// building, pieces, the three time limits, callbacks, own redirects and
// the proxy modes.

#include <gtest/gtest.h>

#include <thread>

#include "core/net/http.hpp"
#include "support/net/codings.hpp"
#include "support/net/fake_server.hpp"
#include "support/net/test_settings.hpp"

namespace zazuv::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zazuv::testing::net::FakeServer;
using zazuv::testing::net::LoopbackProxy;
using zazuv::testing::net::ScopedEnv;

Transfer to(const std::string& url) {
  Transfer t;
  t.request.url = url;
  t.limits.total = 10s;
  t.user_agent = "zazuv-test";
  return t;
}

TEST(Transfer, PostsTheBodyAndTheHeaders) {
  FakeServer fake;
  fake.answer("/v1/report", 201, "{\"id\":\"r1\"}", {{"X-Reply", "yes"}}, "application/json");
  fake.start();
  Transfer t = to(fake.url("/v1/report?x=1"));
  t.request.method = "POST";
  t.request.headers = {{"Content-Type", "application/json"}, {"X-Zazuv-Report-Key", "k"}, {"X-Second", "2"}};
  t.request.body = "{\"a\":1}";
  auto r = collect(std::move(t));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->head.status, 201);
  EXPECT_EQ(r->head.header("x-reply"), "yes");
  EXPECT_EQ(r->head.content_length, 11u);
  EXPECT_EQ(r->head.peer_ip, "127.0.0.1");
  EXPECT_EQ(r->body, "{\"id\":\"r1\"}");
  auto req = fake.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/report?x=1");
  EXPECT_EQ(req.body, "{\"a\":1}");
  EXPECT_EQ(req.header("user-agent"), "zazuv-test");
  EXPECT_EQ(req.header("x-zazuv-report-key"), "k");
  EXPECT_EQ(req.header("x-second"), "2");
  EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST(Transfer, PiecesAreCutToTheChunkSizeAndHandedOutAsTheyArrive) {
  FakeServer fake;
  fake.events("/sse", {"data: one\n\n", "data: two\n\n", std::string(40'000, 'z')}, 150ms);
  fake.start();
  Transfer t = to(fake.url("/sse"));
  t.limits.chunk_size = 16'384;
  std::string body;
  std::size_t largest = 0;
  Clock::time_point first;
  const auto start = Clock::now();
  t.on_chunk = [&](std::string_view piece) {
    if (body.empty()) first = Clock::now();
    largest = std::max(largest, piece.size());
    body.append(piece);
    return true;
  };
  auto head = perform(std::move(t));
  ASSERT_TRUE(head) << head.error().chain_text();
  const auto end = Clock::now();
  EXPECT_EQ(body, "data: one\n\ndata: two\n\n" + std::string(40'000, 'z'));
  EXPECT_LE(largest, 16'384u);
  EXPECT_LT(first - start, end - start - 200ms);  // the first event came before the last was sent
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
}

TEST(Transfer, TimeLimits) {
  FakeServer fake;
  fake.server().Get("/no-head", [&fake](const httplib::Request&, httplib::Response& res) {
    fake.nap(3s);
    res.set_content("late", "text/plain");
  });
  fake.events("/gap", {"a", "b"}, 2s);
  fake.stall("/stall", "x");
  fake.start();
  struct Case {
    const char* path;
    Limits limits;
  };
  const Case cases[] = {
      {"/no-head", {.first_byte = 200ms}},
      {"/gap", {.idle = 200ms}},
      {"/stall", {.total = 300ms}},
  };
  for (const auto& c : cases) {
    Transfer t = to(fake.url(c.path));
    t.limits = c.limits;
    const auto t0 = Clock::now();
    auto r = perform(std::move(t));
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, ErrorKind::timeout) << c.path << ": " << r.error().chain_text();
    EXPECT_LT(took, 1s) << c.path;
  }
}

TEST(Transfer, CallbacksAndStatusCanStopIt) {
  FakeServer fake;
  fake.answer("/busy", 503, "try later");
  fake.answer("/fine", 200, std::string(100'000, 'b'));
  fake.start();

  Transfer busy = to(fake.url("/busy"));
  busy.fail_on_status = true;
  bool chunk_seen = false;
  busy.on_chunk = [&](std::string_view) { return chunk_seen = true; };
  auto r = perform(std::move(busy));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::http);
  EXPECT_EQ(r.error().status, 503);
  EXPECT_FALSE(chunk_seen);

  Transfer refused = to(fake.url("/fine"));
  refused.on_head = [](const ResponseHead& h) { return h.status != 200; };
  refused.on_chunk = [&](std::string_view) { return chunk_seen = true; };
  auto s = perform(std::move(refused));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::stopped);
  EXPECT_FALSE(chunk_seen);

  Transfer enough = to(fake.url("/fine"));
  std::size_t pieces = 0;
  enough.limits.chunk_size = 1000;
  enough.on_chunk = [&](std::string_view) { return ++pieces < 3; };
  auto e = perform(std::move(enough));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::stopped);
  EXPECT_EQ(pieces, 3u);

  Transfer capped = to(fake.url("/fine"));
  capped.limits.max_body = 99'999;
  auto c = collect(std::move(capped));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::too_large);
}

// A server compresses whether asked or not: what comes out is the decoded
// body, the cap counts decoded bytes, and a coding that cannot be decoded
// fails instead of handing on compressed bytes.
TEST(Transfer, CompressedBodiesAreDecodedAndCappedAfterDecoding) {
  namespace codings = zazuv::testing::net;
  std::string article;
  for (int i = 0; article.size() < 1000; ++i) article += "<p>Paragraph " + std::to_string(i) + " of the article.</p>\n";
  const std::string bomb = codings::gzip(std::string(20u << 20, '\0'));
  FakeServer fake;
  fake.answer("/gzip", 200, codings::gzip(article), {{"Content-Encoding", "gzip"}}, "text/html");
  fake.answer("/deflate", 200, codings::deflate(article), {{"Content-Encoding", "deflate"}}, "text/html");
  fake.answer("/br", 200, codings::brotli(article), {{"Content-Encoding", "br"}}, "text/html");
  fake.answer("/bomb", 200, bomb, {{"Content-Encoding", "gzip"}}, "text/html");
  fake.answer("/unknown", 200, "\x1f\x9d\x90junk", {{"Content-Encoding", "compress"}}, "text/html");
  fake.answer("/lying", 200, article, {{"Content-Encoding", "gzip"}}, "text/html");
  fake.start();

  for (const char* path : {"/gzip", "/deflate", "/br"}) {
    Transfer t = to(fake.url(path));
    t.limits.max_body = article.size();
    auto r = collect(std::move(t));
    ASSERT_TRUE(r) << path << ": " << r.error().chain_text();
    EXPECT_EQ(r->body, article) << path;
  }
  const std::string asked = fake.requests().at(0).header("accept-encoding");
  for (const char* coding : {"gzip", "deflate", "br"}) EXPECT_NE(asked.find(coding), std::string::npos) << asked;

  Transfer capped = to(fake.url("/bomb"));
  capped.limits.max_body = 1u << 20;
  std::size_t handed = 0;
  capped.on_chunk = [&](std::string_view piece) {
    handed += piece.size();
    return true;
  };
  auto b = collect(std::move(capped));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ErrorKind::too_large) << b.error().chain_text();
  EXPECT_LE(handed, 1u << 20);

  for (const char* path : {"/unknown", "/lying"}) {
    std::string got;
    Transfer t = to(fake.url(path));
    t.on_chunk = [&](std::string_view piece) {
      got.append(piece);
      return true;
    };
    auto r = perform(std::move(t));
    ASSERT_FALSE(r) << path << " handed on " << got.size() << " bytes";
    EXPECT_EQ(r.error().kind, ErrorKind::offline) << path;
    EXPECT_EQ(got, "") << path;
  }
}

// libcurl reports a response head over its cap as "Out of memory".
TEST(Transfer, AHugeResponseHeaderIsNamedForWhatItIs) {
  FakeServer fake;
  fake.answer("/huge", 200, "body", {{"X-Padding", std::string(10u << 20, 'h')}});
  fake.start();
  auto r = collect(to(fake.url("/huge")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::offline);
  EXPECT_EQ(r.error().chain_text(), "request to " + fake.url("/huge") + " failed: the response headers are too large");
}

TEST(Transfer, RedirectsReturnedOrFollowedByOurRule) {
  FakeServer other;
  other.server().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " auth=" + req.get_header_value("Authorization"), "text/plain");
  });
  other.start();
  FakeServer fake;
  fake.redirect("/moved", 302, other.url("/landing"));
  fake.server().Post("/posted", [&other](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", other.url("/landing"));
  });
  fake.start();

  auto plain = perform(to(fake.url("/moved")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->header("location"), other.url("/landing"));
  EXPECT_TRUE(other.requests().empty());

  Transfer follow = to(fake.url("/posted"));
  follow.request.method = "POST";
  follow.request.body = "x=1";
  follow.request.headers = {{"Authorization", "Bearer secret"}};
  follow.redirects = {true, 3, {}};
  auto r = collect(std::move(follow));
  ASSERT_TRUE(r) << r.error().chain_text();
  // 303 turns the POST into a GET; the credentials stay with their origin.
  EXPECT_EQ(r->body, "GET auth=");
  EXPECT_EQ(r->head.final_url, other.url("/landing"));

  Transfer refused = to(fake.url("/moved"));
  refused.redirects = {true, 3, [](std::string_view, std::string_view) { return false; }};
  auto e = perform(std::move(refused));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::redirect);
  EXPECT_TRUE(e.error().chain_text().ends_with(kRedirectRefused));
}

TEST(Transfer, ProxyModes) {
  FakeServer site;
  site.answer("/page", 200, "via proxy");
  site.start();
  LoopbackProxy proxy;
  proxy.map("public.example", site.port());
  proxy.start();
  ScopedEnv env("http_proxy", proxy.address());

  Transfer proxied = to("http://public.example/page");
  PeerInfo peer;
  proxied.allow_peer = [&peer](const PeerInfo& p) {
    peer = p;
    return true;
  };
  auto r = collect(std::move(proxied));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_TRUE(peer.via_proxy);
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"http://public.example/page"});

  // Without a proxy the loopback site is reached directly.
  Transfer direct = to(site.url("/page"));
  direct.proxy = ProxyMode::none;
  auto d = collect(std::move(direct));
  ASSERT_TRUE(d) << d.error().chain_text();
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST(Transfer, ErrorTextsHoldNoSecrets) {
  int port;
  {
    FakeServer gone;
    port = gone.start();
  }
  Transfer t = to("http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/v1/x?key=SECRET#frag");
  t.request.headers = {{"x-api-key", "KEYVALUE"}};
  auto r = perform(std::move(t));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::connect);
  const std::string text = r.error().chain_text();
  EXPECT_NE(text.find("/v1/x"), std::string::npos) << text;
  for (const char* secret : {"hunter2", "SECRET", "KEYVALUE", "user"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  auto bad = perform(to("ftp://example.com/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::bad_url);
}

}  // namespace
}  // namespace zazuv::net
