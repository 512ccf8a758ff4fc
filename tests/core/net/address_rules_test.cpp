#include <gtest/gtest.h>

#include "core/net/clip_url.hpp"
#include "core/net/http.hpp"
#include "support/net/test_settings.hpp"

namespace zazuv::net {
namespace {

using zazuv::testing::net::ScopedEnv;

TEST(ParseClipUrl, AcceptsAndNormalises) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  https://example.com/a?b=1#frag  ", "https://example.com/a?b=1"},
      {"HTTP://EXAMPLE.com:80/x", "http://example.com/x"},
      {"https://example.com:443", "https://example.com/"},
      {"http://localhost:8080/", "http://localhost:8080/"},
      {"http://example.com/a/../b/./c/%2e%2E/d", "http://example.com/b/d"},
      {"http://example.com/a b?q=\"x\"", "http://example.com/a%20b?q=%22x%22"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://3232235786/", "http://192.168.1.10/"},
      {"http://[::FFFF:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
  };
  for (const auto& c : cases) {
    auto url = parse_clip_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->href(), c.out) << c.in;
  }
}

TEST(ParseClipUrl, RefusesWhatIsNoHttpAddressWithAHost) {
  for (const char* in : {"ftp://example.com/", "mailto:someone@example.com", "https://user@example.com/",
                         "https://:secret@example.com/", "https://user:secret@example.com/", "https://",
                         "https://:8080/", "example.com/page", "", "   ", "http://exa mple.com/",
                         "http://example.com:99999/", "http://[::1/", "http://1.2.3.256/", "javascript:alert(1)"}) {
    EXPECT_FALSE(parse_clip_url(in)) << in;
  }
}

TEST(PrivateIp, FollowsTheTable) {
  struct Case {
    const char* ip;
    bool local;
  };
  const Case cases[] = {
      {"0.0.0.0", true},        {"255.255.255.255", true}, {"10.1.2.3", true},       {"127.0.0.1", true},
      {"127.255.0.9", true},    {"172.16.0.1", true},      {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.1.10", true},   {"169.254.1.1", true},     {"100.64.0.1", true},     {"100.100.0.1", true},
      {"100.128.0.1", false},   {"8.8.8.8", false},        {"0.1.2.3", false},       {"224.0.0.1", false},
      {"192.0.2.1", false},     {"::", true},              {"::1", true},            {"fc00::1", true},
      {"fdff::1", true},        {"fe80::1", true},         {"febf::1", true},        {"fec0::1", false},
      {"2001:db8::1", false},   {"ff02::1", false},        {"::ffff:127.0.0.1", true}, {"::ffff:7f00:1", true},
      {"::ffff:8.8.8.8", false}, {"example.com", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_ip(c.ip), c.local) << c.ip;
}

TEST(LocalHost, NamesAndAddresses) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},       {"http://LOCALHOST./", true},
      {"http://printer.localhost./x", true},  {"http://a.localhost../", true},
      {"http://localhost.example/", false},   {"http://notlocalhost/", false},
      {"http://[::ffff:127.0.0.1]/", true},   {"http://[::1]:3000/", true},
      {"http://192.168.1.10/", true},         {"http://0x7f.1/", true},
      {"http://100.100.0.1/", true},          {"http://100.128.0.1/", false},
      {"https://example.com/", false},        {"mailto:someone@example.com", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_host(c.url), c.local) << c.url;
}

TEST(RedirectAllowed, NeverFromTheInternetIntoTheLocalNetwork) {
  struct Case {
    const char* start;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/", "http://192.168.1.10/admin", false},
      {"https://example.com/", "http://[::ffff:127.0.0.1]/", false},
      {"https://example.com/", "http://router.localhost./", false},
      {"https://example.com/", "https://other.example/", true},
      {"http://localhost:8080/", "http://10.0.0.2/", true},
      {"http://127.0.0.1:8080/", "https://example.com/", true},
      {"https://example.com/", "ftp://example.com/file", false},
      {"https://example.com/", "no address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_allowed(c.start, c.target), c.allowed) << c.start << " -> " << c.target;
}

TEST(JudgeRedirect, FiveFollowedTheSixthRefused) {
  RedirectRule rule{true, 5, [](std::string_view s, std::string_view t) { return redirect_allowed(s, t); }};
  std::vector<std::string> visited;
  EXPECT_EQ(judge_redirect(rule, "https://a.example/", visited), std::nullopt);
  for (int i = 0; i < 5; ++i) {
    visited.push_back("https://a.example/" + std::to_string(i));
    EXPECT_EQ(judge_redirect(rule, "https://a.example/next", visited), std::nullopt) << i;
  }
  visited.push_back("https://a.example/5");
  EXPECT_EQ(judge_redirect(rule, "https://a.example/next", visited), kTooManyRedirects);
  EXPECT_EQ(judge_redirect(rule, "http://192.168.1.10/", {"https://a.example/"}), kRedirectRefused);
}

TEST(SystemProxy, ReadsTheEnvironmentAsLibcurlDoes) {
  ScopedEnv a("http_proxy", "http://proxy.test:3128");
  ScopedEnv b("HTTP_PROXY", "http://cgi-header.test:1");
  ScopedEnv c("https_proxy", std::nullopt);
  ScopedEnv d("HTTPS_PROXY", "http://secure-proxy.test:3129");
  ScopedEnv e("all_proxy", std::nullopt);
  ScopedEnv f("ALL_PROXY", std::nullopt);
  ScopedEnv g("no_proxy", "example.org, .internal.test,10.0.0.0/8,[::1]");
  ScopedEnv h("NO_PROXY", std::nullopt);
  struct Case {
    const char* url;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"http://public.example/page", "http://proxy.test:3128"},
      {"https://public.example/page", "http://secure-proxy.test:3129"},
      {"http://example.org/", std::nullopt},
      {"http://www.example.org./", std::nullopt},
      {"http://badexample.org/", "http://proxy.test:3128"},
      {"http://a.internal.test/", std::nullopt},
      {"http://10.1.2.3/", std::nullopt},
      {"http://11.1.2.3/", "http://proxy.test:3128"},
      {"http://[::1]:8080/", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(system_proxy_for(k.url), k.proxy) << k.url;
}

TEST(SystemProxy, StarAndFallback) {
  ScopedEnv a("http_proxy", std::nullopt);
  ScopedEnv b("all_proxy", "socks5h://fallback.test:1080");
  ScopedEnv c("no_proxy", std::nullopt);
  ScopedEnv d("NO_PROXY", std::nullopt);
  EXPECT_EQ(system_proxy_for("http://public.example/"), "socks5h://fallback.test:1080");
  ScopedEnv e("NO_PROXY", "*");
  EXPECT_EQ(system_proxy_for("http://public.example/"), std::nullopt);
}

// The environment decides whenever it names a proxy, also one that libcurl's
// rules then leave unused (HTTP_PROXY for http), so the desktop's setting
// never overrides it.
TEST(SystemProxy, AnEnvironmentProxyKeepsTheDecision) {
  ScopedEnv a("http_proxy", std::nullopt);
  ScopedEnv b("HTTP_PROXY", "http://cgi-header.test:1");
  ScopedEnv c("https_proxy", std::nullopt);
  ScopedEnv d("HTTPS_PROXY", std::nullopt);
  ScopedEnv e("all_proxy", std::nullopt);
  ScopedEnv f("ALL_PROXY", std::nullopt);
  ScopedEnv g("no_proxy", std::nullopt);
  ScopedEnv h("NO_PROXY", std::nullopt);
  EXPECT_EQ(system_proxy_for("http://public.example/"), std::nullopt);
}

TEST(SystemProxy, DesktopAnswersInLibcurlsForm) {
  struct Case {
    const char* answer;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"HTTP://proxy.test:3128", "http://proxy.test:3128"},
      {"https://proxy.test:443", "https://proxy.test:443"},
      {"socks://proxy.test:1080", "socks5h://proxy.test:1080"},
      {"socks4://proxy.test:1080", "socks4://proxy.test:1080"},
      {"socks5://proxy.test:1080", "socks5://proxy.test:1080"},
      {"ftp://proxy.test:21", std::nullopt},
      {"http://", std::nullopt},
      {"proxy.test:3128", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(proxy_for_curl(k.answer), k.proxy) << k.answer;
}

}  // namespace
}  // namespace zazuv::net
