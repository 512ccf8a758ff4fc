/*
 * Tests the rules for endpoints that users add themselves. A name and a base URL are checked and
 * brought to a normal form, api_base turns the URL into the root of the API, and request_url and
 * models_url build the final addresses from that root. resolve_custom does this for a stored
 * endpoint, and origin_of reduces a URL to scheme, host and port for comparison.
 */
#include "core/ai/endpoints.hpp"

#include <gtest/gtest.h>

namespace zazuv::endpoint {
namespace {

TEST(AiEndpoints, NameCheck) {
  const std::string forty_greek = [] {
    std::string s;
    // This letter takes two bytes in UTF-8, so the 80-byte name passes only if the limit of 40
    // counts characters.
    for (int i = 0; i < 40; ++i) s += "λ";
    return s;
  }();
  EXPECT_EQ(check_name("  My box  ").value(), "My box");
  EXPECT_EQ(check_name(forty_greek).value(), forty_greek);
  // One character too many, then names that are empty after trimming, then invisible format
  // characters and a control character. The literal "\x01" is split because the hex escape would
  // otherwise swallow the b.
  for (std::string bad : {forty_greek + "x", std::string("   "), std::string(""), std::string("a\u200Bb"),
                          std::string("a\u200Fb"), std::string("a\x01" "b"), std::string("a\u00ADb")}) {
    auto r = check_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "invalid request: the name is 1–40 characters with no control or format characters");
  }
}

TEST(AiEndpoints, BaseUrlCheck) {
  // Scheme and host become lower case, while the default port and the trailing slash are dropped.
  EXPECT_EQ(check_base_url("  HTTPS://Box.Example:443/v1/  ").value(), "https://box.example/v1");
  EXPECT_EQ(check_base_url("http://127.0.0.1:8080").value(), "http://127.0.0.1:8080");
  EXPECT_EQ(check_base_url("http://box/a/../api//").value(), "http://box/api");
  // The prefix has 11 characters, so this URL is one over the limit; cut to 2048 it passes at the
  // end of the test.
  const std::string long_url = "http://box/" + std::string(2049 - 11, 'a');
  ASSERT_EQ(long_url.size(), 2049u);
  for (std::string bad : {"http://user@box/v1", "http://box/v1?", "http://box/v1#frag", "ftp://box/v1",
                          "http://:80/v1", "", "box/v1", long_url.c_str()}) {
    auto r = check_base_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "invalid request: the base URL must be http(s)://host[:port][/path] with no query, fragment or "
              "user name");
  }
  EXPECT_TRUE(check_base_url(long_url.substr(0, 2048)));
}

TEST(AiEndpoints, DerivedAddresses) {
  struct Case {
    AiEndpointFormat format;
    std::string_view base;
    std::string_view request;
    std::string_view models;
  };
  using F = AiEndpointFormat;
  // A known request or model path at the end of the base is cut off first, so pasting a full
  // address works. /v1 is added when the base has no path; a path such as /api is kept as it is.
  const Case cases[] = {
      {F::anthropic_messages, "https://gw.example/v1/messages", "https://gw.example/v1/messages",
       "https://gw.example/v1/models?limit=1000"},
      {F::anthropic_messages, "https://gw.example/proxy/v1", "https://gw.example/proxy/v1/messages",
       "https://gw.example/proxy/v1/models?limit=1000"},
      {F::anthropic_messages, "https://gw.example", "https://gw.example/v1/messages",
       "https://gw.example/v1/models?limit=1000"},
      {F::openai_chat, "http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions",
       "http://127.0.0.1:8080/v1/models"},
      {F::openai_chat, "http://box/api", "http://box/api/chat/completions", "http://box/api/models"},
      {F::openai_chat, "http://box/v1/chat/completions/", "http://box/v1/chat/completions", "http://box/v1/models"},
      {F::openai_chat, "http://box/v1/models", "http://box/v1/chat/completions", "http://box/v1/models"},
  };
  for (const auto& c : cases) {
    const std::string base = api_base(c.format, c.base);
    EXPECT_EQ(request_url(c.format, base), c.request) << c.base;
    EXPECT_EQ(models_url(c.format, base), c.models) << c.base;
  }
}

TEST(AiEndpoints, OnlyTheFirstStoredEndpointResolves) {
  AiFile f;
  EXPECT_FALSE(resolve_custom(f));
  f.endpoints = {{"aaaa0001", "one", "http://localhost:9000", "openai_chat", {}},
                 {"aaaa0002", "two", "https://remote.example", "anthropic_messages", {}}};
  EXPECT_EQ(resolve_custom(f),
            (ResolvedEndpoint{"aaaa0001", "http://localhost:9000/v1", AiEndpointFormat::openai_chat, true}));
  // An unknown format gives no endpoint at all; the valid second entry does not step in.
  f.endpoints[0].format = "grpc";
  EXPECT_FALSE(resolve_custom(f));
  EXPECT_EQ(custom_key("aaaa0001"), "custom:aaaa0001");
}

TEST(AiEndpoints, Origins) {
  EXPECT_EQ(origin_of("https://Box.Example/v1"), (UrlOrigin{"https", "box.example", 443}));
  EXPECT_EQ(origin_of("http://box:8080/x"), (UrlOrigin{"http", "box", 8080}));
  // A missing port counts as the scheme's default, so these two are the same origin.
  EXPECT_EQ(origin_of("http://box:80/x"), origin_of("http://box/y"));
  EXPECT_NE(origin_of("http://box:81"), origin_of("http://box"));
  EXPECT_FALSE(origin_of("not a url"));
}

}  // namespace
}  // namespace zazuv::endpoint
