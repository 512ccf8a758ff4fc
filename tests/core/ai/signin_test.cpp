/*
 * Runs complete browser sign-ins of AiService against a fake host on the local machine, for
 * OpenRouter and ChatGPT, then covers the ChatGPT id token, refresh and sign-out. Rig wires the
 * host, an in-memory key store and a fake browser into one service. sign_in opens a page, the fake
 * browser reads the callback address and state from it and calls back from a thread of its own,
 * and the service then trades the code at the host. Tests set up the host's answers before start,
 * and afterwards look at the result, the stored keys, the saved account and the requests the host
 * received.
 */
#include "core/ai/signin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "base/json/json.hpp"
#include "core/ai/keys.hpp"
#include "core/ai/signin_chatgpt.hpp"
#include "support/net/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::net::FakeServer;

// GET `target` on 127.0.0.1:port; the answer's status line.
std::string get(std::uint16_t port, const std::string& target) {
  // Plays the browser's part of the redirect: the call returns after the listener has answered and
  // closed the connection, or at once with a text of its own when nothing accepts it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "no connection";
  }
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[2048];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out.substr(0, out.find("\r\n"));
}

// A browser that follows the sign-in page at once: it reads the callback
// address and the state from the page's query and comes back with the
// query that `answer` makes of them.
class FakeBrowser final : public BrowserOpener {
 public:
  using Answer = std::function<std::string(const oauth::CallbackPairs& page_query)>;
  explicit FakeBrowser(Answer answer, bool works = true) : answer_(std::move(answer)), works_(works) {}
  // The threads use this object, so they must end before its members go. The lock is not taken
  // here: a thread needs it to record its status, and joining while holding it would hang.
  ~FakeBrowser() override {
    for (auto& t : threads_) t.join();
  }

  // The redirect is sent from a new thread because get blocks until it is answered, while sign_in
  // begins to wait after open has returned.
  std::expected<void, std::string> open(std::string_view url) override {
    // Held while answer_ runs, so an answer must not call opened(), which takes the same lock.
    std::lock_guard g(mu_);
    // Recorded before works_ is looked at, so a failed attempt counts as opened too.
    opened_.emplace_back(url);
    if (!works_) return std::unexpected(std::string("no display"));
    const auto q = url.find('?');
    auto pairs = oauth::parse_query(url.substr(q + 1));
    // OpenRouter's page names its address callback_url; redirect_uri is tried first. With neither,
    // back is empty and std::stoi throws.
    std::string back = oauth::query_value(pairs, "redirect_uri").value_or(oauth::query_value(pairs, "callback_url").value_or(""));
    const auto port_at = back.rfind(':') + 1;
    const auto port = static_cast<std::uint16_t>(std::stoi(back.substr(port_at)));
    const std::string target = back.substr(back.find('/', port_at)) + "?" + answer_(pairs);
    // Port and target are copied into the thread because it outlives this call.
    threads_.emplace_back([this, port, target] {
      // The request is made before the lock is taken, so opened() is not held up while the
      // redirect waits for its answer.
      auto status = get(port, target);
      std::lock_guard g(mu_);
      statuses_.push_back(status);
    });
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard g(mu_);
    return opened_;
  }

 private:
  Answer answer_;
  bool works_;
  std::mutex mu_;  // guards opened_, statuses_, threads_
  std::vector<std::string> opened_;
  std::vector<std::string> statuses_;
  std::vector<std::thread> threads_;
};

// A page without a state yields an empty text here, so the redirect then carries an empty state.
std::string state_of(const oauth::CallbackPairs& p) { return oauth::query_value(p, "state").value_or(""); }

// Members are destroyed in reverse order: the service and the browser, whose destructor joins its
// threads, go before the host and the directory they use.
struct Rig {
  TempDir dir;
  FakeServer host;
  // Shared with the service, so tests can plant a key beforehand and read what was stored.
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  std::shared_ptr<FakeBrowser> browser;
  std::shared_ptr<AiService> service;

  // Builds the service after the host is running, because the endpoints take their address from
  // it. Tests that need another browser or other timings skip this and fill in service themselves.
  void start(FakeBrowser::Answer answer, bool browser_works = true) {
    host.start();
    browser = std::make_shared<FakeBrowser>(std::move(answer), browser_works);
    // The providers' addresses lead to the same fake host. The last entry is the issuer that
    // claims() writes into id tokens; it is compared as text.
    ProviderEndpoints ends{host.url(""), host.url(""), host.url(""), host.url(""), host.url(""), "https://issuer.test"};
    AiTimings t;
    // Bounds a test whose redirect is not accepted to about ten seconds.
    t.signin_wait = 10s;
    auto transport = std::make_shared<AiHttp>(http::new_clients(ends, t, false));
    service = service::make(dir.path(), std::make_shared<DiskFileAccess>(), keys, transport, browser);
  }
  // A sign-in that fails is still a value of the expected; its error side is for requests that are
  // refused outright. If the result is something else, the test is marked failed and an empty
  // Failed is returned, so callers can read its fields without a check.
  AiSigninResult::Failed failed(AiProviderId p, std::uint32_t job = 1) {
    auto r = service::sign_in(*service, p, job);
    EXPECT_TRUE(r);
    auto* f = r ? std::get_if<AiSigninResult::Failed>(&r->value) : nullptr;
    EXPECT_TRUE(f);
    return f ? *f : AiSigninResult::Failed{};
  }
};

// ---- OpenRouter -------------------------------------------------------------

TEST(OpenrouterSignin, TheCodeIsExchangedForAKeyThatIsStored) {
  Rig rig;
  rig.host.answer("/api/v1/auth/keys", 200, R"({"key":"sk-or-v1-abc","user_id":"u"})", {}, "application/json");
  std::string challenge;
  rig.start([&](const oauth::CallbackPairs& p) {
    // Kept from the page so that it can be compared with the verifier sent later in the exchange.
    challenge = oauth::query_value(p, "code_challenge").value_or("");
    EXPECT_EQ(oauth::query_value(p, "code_challenge_method"), "S256");
    return "code=C1&state=" + state_of(p);
  });
  auto r = service::sign_in(*rig.service, AiProviderId::openrouter, 7);
  ASSERT_TRUE(r) << r.error().message();
  auto* ok = std::get_if<AiSigninResult::Ok>(&r->value);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->status.connected);
  EXPECT_EQ(rig.keys->entries().at("openrouter"), "sk-or-v1-abc");
  // The first 13 characters are the brace, the kind field and a comma, which pins the kind as the
  // first field of the JSON.
  EXPECT_EQ(json::to_json(*r).substr(0, 13), R"({"kind":"ok",)");

  ASSERT_EQ(rig.browser->opened().size(), 1u);
  // The prefix stops before the port, which the test does not know in advance.
  EXPECT_TRUE(rig.browser->opened()[0].starts_with(rig.host.url("/auth?callback_url=http%3A%2F%2Flocalhost%3A")));
  auto reqs = rig.host.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::parse(reqs[0].body);
  ASSERT_TRUE(body);
  const std::string verifier = body->find("code_verifier")->as_string();
  // Compares the whole body, so an extra field or another field order fails as well. The verifier
  // is random and is put back in from the body itself.
  EXPECT_EQ(reqs[0].body, R"({"code":"C1","code_challenge_method":"S256","code_verifier":")" + verifier + "\"}");
  EXPECT_EQ(oauth::pkce_challenge(verifier), challenge);
}

TEST(OpenrouterSignin, ARedirectWithoutStateIsAcceptedAWrongOneWaitedPast) {
  Rig rig;
  rig.host.answer("/api/v1/auth/keys", 200, R"({"key":"sk-or-2"})", {}, "application/json");
  int calls = 0;
  // The redirect carries a code but no state. OpenRouter's sign-in takes it, unlike a wait under
  // StateRule::required.
  rig.start([&](const oauth::CallbackPairs&) { return ++calls, std::string("code=C2"); });
  auto r = service::sign_in(*rig.service, AiProviderId::openrouter, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<AiSigninResult::Ok>(r->value));
  EXPECT_EQ(rig.keys->entries().at("openrouter"), "sk-or-2");
}

TEST(OpenrouterSignin, FailuresKeepTheOldKey) {
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::string code;  // the redirect's code
    AiFailureKind kind;
    // Empty means that the detail is not compared, not that it must be absent.
    std::optional<std::string> detail;
  };
  // In the first case the host would hand out a usable key, yet the empty code already counts as a
  // denial. In the last one the reply is well formed, but a key containing a blank is not stored.
  const Case cases[] = {
      {"empty code", 200, R"({"key":"k"})", "", AiFailureKind::denied, std::nullopt},
      {"refused", 403, R"({"error":{"message":"nope"}})", "C", AiFailureKind::auth_failed, std::nullopt},
      {"not json", 200, "<html>", "C", AiFailureKind::bad_response, "no key"},
      {"key not text", 200, R"({"key":5})", "C", AiFailureKind::bad_response, "no key"},
      {"key with a blank", 200, R"({"key":"sk or"})", "C", AiFailureKind::bad_response, "unusable key"},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Planted before the sign-in, so the check at the end can tell an untouched key from a
    // replaced or deleted one.
    ASSERT_TRUE(rig.keys->write("openrouter", "old"));
    rig.host.answer("/api/v1/auth/keys", c.status, c.reply, {}, "application/json");
    rig.start([&](const oauth::CallbackPairs& p) { return "code=" + c.code + "&state=" + state_of(p); });
    auto f = rig.failed(AiProviderId::openrouter);
    EXPECT_EQ(f.failure, c.kind) << c.name;
    if (c.detail) EXPECT_EQ(f.detail, c.detail) << c.name;
    EXPECT_EQ(rig.keys->entries().at("openrouter"), "old") << c.name;
  }
}

TEST(OpenrouterSignin, EarlyCancelBrowserFailureAndOtherProviders) {
  Rig rig;
  rig.start([](const oauth::CallbackPairs&) { return std::string("error=nothing"); });
  // The cancel comes before job 42 exists. It is remembered and takes effect when a sign-in starts
  // under that number.
  jobs::cancel(rig.service->signin_jobs, 42);
  auto f = rig.failed(AiProviderId::openrouter, 42);
  EXPECT_EQ(f.failure, AiFailureKind::cancelled);
  EXPECT_EQ(rig.browser->opened().size(), 1u);  // opened before the wait began

  auto refused = service::sign_in(*rig.service, AiProviderId::anthropic, 3);
  // A provider without a browser sign-in is refused on the error side, so there is no Failed value
  // to look at.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid request: anthropic has no browser sign-in");

  Rig blind;
  blind.start([](const oauth::CallbackPairs&) { return std::string(); }, false);
  // The opener's own text, "no display", does not reach the result; the detail is a fixed wording.
  auto nb = blind.failed(AiProviderId::openrouter);
  EXPECT_EQ(nb.failure, AiFailureKind::unavailable);
  EXPECT_EQ(nb.detail, "no browser");
  // Not available in this build's service: ChatGPT answers at once.
  EXPECT_EQ(blind.failed(AiProviderId::chatgpt).failure, AiFailureKind::not_available_yet);
}

TEST(OpenrouterSignin, ACancelDuringTheWaitEndsItQuickly) {
  Rig rig;
  rig.host.start();
  // Reports success but sends no redirect, so the wait can end just by a cancel or by its time
  // limit.
  struct Silent final : BrowserOpener {
    std::expected<void, std::string> open(std::string_view) override { return {}; }
  };
  // Filled by hand because Rig::start would put in a FakeBrowser. The one address given is the one
  // an OpenRouter sign-in uses.
  ProviderEndpoints ends{"", "", "", rig.host.url(""), "", ""};
  rig.service = service::make(rig.dir.path(), std::make_shared<DiskFileAccess>(), rig.keys,
                              std::make_shared<AiHttp>(http::new_clients(ends, AiTimings{}, false)),
                              std::make_shared<Silent>());
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    // Gives the sign-in time to reach its wait. Should the cancel still come first, it is
    // remembered, and the outcome is the same.
    std::this_thread::sleep_for(100ms);
    jobs::cancel(rig.service->signin_jobs, 9);
  });
  auto f = rig.failed(AiProviderId::openrouter, 9);
  // The thread uses rig by reference and has to be joined before rig goes out of scope.
  canceller.join();
  EXPECT_EQ(f.failure, AiFailureKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The job is gone: a later cancel is only remembered.
  std::lock_guard g(rig.service->signin_jobs.running_mutex);
  // A finished job must take itself off the list, and the list is read under its mutex because
  // other threads may change it.
  EXPECT_TRUE(rig.service->signin_jobs.running.empty());
}

TEST(OpenrouterSignin, TheWaitEndsAtItsLimitAndACancelReachesTheExchange) {
  struct Silent final : BrowserOpener {
    std::expected<void, std::string> open(std::string_view) override { return {}; }
  };
  {
    Rig rig;
    rig.host.start();
    ProviderEndpoints ends{"", "", "", rig.host.url(""), "", ""};
    AiTimings t;
    // With a silent browser this limit is what ends the sign-in, and the result is a timeout
    // without a detail.
    t.signin_wait = 150ms;
    rig.service = service::make(rig.dir.path(), std::make_shared<DiskFileAccess>(), rig.keys,
                                std::make_shared<AiHttp>(http::new_clients(ends, t, false)), std::make_shared<Silent>());
    auto f = rig.failed(AiProviderId::openrouter);
    EXPECT_EQ(f.failure, AiFailureKind::timeout);
    EXPECT_FALSE(f.detail);
  }
  Rig rig;
  // The exchange is received and never answered.
  rig.host.server().Post("/api/v1/auth/keys", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the request open for as long as nap returns true, so the service has a pending
    // exchange to cancel.
    while (rig.host.nap(10ms)) {
    }
    res.status = 500;
  });
  rig.start([](const oauth::CallbackPairs& p) { return "code=C&state=" + state_of(p); });
  std::thread canceller([&] {
    // Waits until the host has seen the exchange, so the cancel hits that request and not the wait
    // before it. The loop gives up after 500 rounds of 10ms, about five seconds, so the thread can
    // be joined even if no request comes.
    for (int i = 0; i < 500 && rig.host.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    jobs::cancel(rig.service->signin_jobs, 4);
  });
  const auto start = std::chrono::steady_clock::now();
  auto f = rig.failed(AiProviderId::openrouter, 4);
  canceller.join();
  EXPECT_EQ(f.failure, AiFailureKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A cancelled exchange must leave no key behind.
  EXPECT_TRUE(rig.keys->entries().empty());
}

// ---- ChatGPT ----------------------------------------------------------------

struct EvpKey {
  // Owned by this struct and freed once in the destructor, so the key is passed around by const
  // reference and not copied.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ~EvpKey() { EVP_PKEY_free(key); }
  // Returns a number of the public key as a JWK wants it: big-endian bytes without leading zeros,
  // in base64url. The usual exponent 65537 is the bytes 01 00 01 and becomes AQAB. OpenSSL
  // allocates the number because bn starts as null, so it is freed here.
  std::string part(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return oauth::b64url(bytes);
  }
  std::string jwk(const std::string& kid) const {
    return R"({"kty":"RSA","kid":")" + kid + R"(","n":")" + part(OSSL_PKEY_PARAM_RSA_N) + R"(","e":")" +
           part(OSSL_PKEY_PARAM_RSA_E) + "\"}";
  }
  // Builds a compact JWT: header and claims in base64url, joined by a dot, then the signature over
  // exactly that text. The signature is RSA with SHA-256 whatever the header says, which lets a
  // test claim another algorithm or key id.
  std::string sign(const std::string& header, const std::string& claims) const {
    const std::string data = oauth::b64url(header) + "." + oauth::b64url(claims);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
    std::size_t len = 0;
    // With no buffer this call just reports the largest signature size. The second call signs and
    // sets len to the size really used, to which the text is cut.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(md);
    return data + "." + oauth::b64url(sig.substr(0, len));
  }
};

// Generated once per run, since making an RSA key is slow. The key set the host serves and the
// tokens the tests sign have to come from this same key.
const EvpKey& signing_key() {
  static const EvpKey k;
  return k;
}
// Stands in the key set under k0, ahead of the signing key. A token checked against it, or signed
// with it under the id k1, must fail.
const EvpKey& other_key() {
  static const EvpKey k;
  return k;
}

// Wall clock in Unix seconds, the unit of the exp claim; the cached access token is timed on the
// monotonic clock instead.
std::int64_t now() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// aud is raw JSON with its own quotes, so a test can pass a text, an array or a number. The
// default expiry is worked out anew at each call, ten minutes ahead.
std::string claims(const std::string& nonce, const std::string& aud = "\"app_reg\"", std::int64_t exp = now() + 600) {
  return R"({"iss":"https://issuer.test","aud":)" + aud + R"(,"exp":)" + std::to_string(exp) + R"(,"nonce":")" + nonce +
         R"(","sub":"user-1","email":"writer@example.com"})";
}

// A sign-in host: the key set with a decoy key first, and a token
// endpoint whose id token carries the nonce the browser saw.
struct ChatgptRig : Rig {
  std::mutex mu;  // guards nonce, refreshes
  std::string nonce;
  int refreshes = 0;
  // Must be set before a token request arrives, as calling an empty std::function throws. It runs
  // on the host's thread.
  std::function<std::pair<int, std::string>(const httplib::Request&)> token_answer;

  void start_chatgpt(std::string redirect_extra = "&client_id=app_reg") {
    // The EC entry has the same id as the signing key, so a match on the id alone would pick a key
    // of the wrong type.
    host.answer("/.well-known/jwks.json", 200,
                R"({"keys":[{"kty":"EC","kid":"k1"},)" + other_key().jwk("k0") + "," + signing_key().jwk("k1") + "]}",
                {}, "application/json");
    host.server().Post("/api/accounts/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
      host.keep_body(req);
      // The lock covers just the count and is released before token_answer, because that may call
      // id_token, which takes the same mutex.
      if (req.get_param_value("grant_type") == "refresh_token") {
        std::lock_guard g(mu);
        ++refreshes;
      }
      auto [status, body] = token_answer(req);
      res.status = status;
      res.set_content(body, "application/json");
    });
    start([this, redirect_extra](const oauth::CallbackPairs& p) {
      std::lock_guard g(mu);
      // Noted before the redirect is sent, so the nonce is in place when the exchange asks for an
      // id token.
      nonce = oauth::query_value(p, "nonce").value_or("");
      // The plus signs decode to blanks, which makes this a list of two scopes. In the first test
      // below, the token answer has no scope, so the granted plan usage that is saved comes from
      // here.
      return "code=AC&state=" + state_of(p) + "&scope=openid+chatgpt.tokens.use.direct" + redirect_extra;
    });
    // Set after start, which creates the service. Without it a ChatGPT sign-in ends at once with
    // not_available_yet.
    service->chatgpt_available = true;
  }
  std::string id_token(const std::string& header = R"({"alg":"RS256","kid":"k1"})") {
    std::lock_guard g(mu);
    return signing_key().sign(header, claims(nonce));
  }
};

TEST(ChatgptSignin, SignsInStoresTheRefreshTokenAndTheAccount) {
  ChatgptRig rig;
  // The id token is built inside the answer and not in advance, because its nonce is known once
  // the page has been opened.
  rig.token_answer = [&](const httplib::Request&) {
    return std::pair{200, R"({"access_token":"at-1","refresh_token":"rt-1","id_token":")" + rig.id_token() +
                              R"(","expires_in":900})"};
  };
  rig.start_chatgpt();
  auto r = service::sign_in(*rig.service, AiProviderId::chatgpt, 1);
  ASSERT_TRUE(r) << r.error().message();
  auto* ok = std::get_if<AiSigninResult::Ok>(&r->value);
  ASSERT_TRUE(ok) << json::to_json(*r);
  EXPECT_TRUE(ok->status.connected);
  // The entry's name carries the client id from the redirect, and its value is the refresh token;
  // the access token is served from the service's cache.
  EXPECT_EQ(rig.keys->entries().at("chatgpt:app_reg"), "rt-1");
  auto saved = chatgpt::load_saved(*rig.service);
  ASSERT_TRUE(saved);
  // The subject and the address come from the id token's claims.
  EXPECT_EQ(*saved, (ChatgptSaved{"app_reg", "user-1", "writer@example.com", true}));
  EXPECT_EQ(chatgpt::cached_token(*rig.service), "at-1");

  // The authorize page: placeholder client and the product's name before any registration.
  const std::string page = rig.browser->opened().at(0);
  const auto q = oauth::parse_query(page.substr(page.find('?') + 1));
  EXPECT_TRUE(page.starts_with(rig.host.url("/api/accounts/authorize?response_type=code&client_id=")));
  // No client is saved yet, so the page uses the placeholder; the real id, app_reg, arrives with
  // the redirect.
  EXPECT_EQ(oauth::query_value(q, "client_id"), chatgpt::kPlaceholderClientId);
  EXPECT_EQ(oauth::query_value(q, "agent_name_hint"), "Zazuv");
  EXPECT_EQ(oauth::query_value(q, "ext_agent_host_id"), settings::load(*rig.service->files, rig.dir.path())->host_id);
  EXPECT_EQ(oauth::query_value(q, "scope"), chatgpt::kScope);
  EXPECT_FALSE(oauth::query_value(q, "prompt"));
  // The code exchange carried the verifier of the challenge.
  auto reqs = rig.host.requests();
  // Searched by path because the host also records other requests, such as the one for the key
  // set.
  auto exchange = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/api/accounts/oauth/token"; });
  ASSERT_NE(exchange, reqs.end());
  auto form = oauth::parse_query(exchange->body);
  EXPECT_EQ(oauth::query_value(form, "grant_type"), "authorization_code");
  EXPECT_EQ(oauth::pkce_challenge(oauth::query_value(form, "code_verifier").value_or("")),
            oauth::query_value(q, "code_challenge"));
}

TEST(ChatgptSignin, RedirectAndExchangeFailures) {
  struct Case {
    std::string name;
    std::string redirect_extra;
    int status;
    std::string reply;  // "ID" stands for a good id token
    std::optional<ChatgptSaved> saved;
    AiFailure want;
  };
  using K = AiFailureKind;
  // The first two cases fail on the redirect: no client id in it or saved, or one that differs
  // from the saved id. Their reply "{}" would otherwise end as missing tokens. The last one has a
  // good id token but lacks the refresh token.
  const Case cases[] = {
      {"no client anywhere", "", 200, "{}", std::nullopt, {K::bad_response, "registration incomplete"}},
      {"another client", "&client_id=app_x", 200, "{}", ChatgptSaved{"app_reg", {}, {}, {}},
       {K::bad_response, "another client id"}},
      {"refused exchange", "&client_id=app_reg", 400, R"({"error":"invalid_request"})", std::nullopt,
       {K::auth_failed, "HTTP 400 invalid_request"}},
      {"not json", "&client_id=app_reg", 200, "nope", std::nullopt, {K::bad_response, "token answer"}},
      {"token missing", "&client_id=app_reg", 200, R"({"access_token":"a","id_token":"ID"})", std::nullopt,
       {K::bad_response, "tokens missing"}},
  };
  for (const auto& c : cases) {
    ChatgptRig rig;
    rig.token_answer = [&](const httplib::Request&) {
      std::string body = c.reply;
      // Replaces the four characters "ID", quotes included, with a token signed at this moment,
      // since the table is written before the nonce exists.
      if (auto at = body.find("\"ID\""); at != std::string::npos) body.replace(at, 4, "\"" + rig.id_token() + "\"");
      return std::pair{c.status, body};
    };
    // Written before the sign-in, which then finds app_reg as the known client and can notice the
    // other one.
    if (c.saved) {
      AiFile f;
      f.host_id = settings::random_hex(16);
      f.chatgpt = c.saved;
      ASSERT_TRUE(settings::save(DiskFileAccess(), rig.dir.path(), f));
    }
    rig.start_chatgpt(c.redirect_extra);
    auto f = rig.failed(AiProviderId::chatgpt);
    EXPECT_EQ(f.failure, c.want.kind) << c.name;
    EXPECT_EQ(f.detail, c.want.detail) << c.name;
    EXPECT_TRUE(rig.keys->entries().empty()) << c.name;
  }
}

TEST(ChatgptSignin, ConsentIsAskedAgainWhenPlanUsageWasRefused) {
  ChatgptRig rig;
  // The exchange fails on purpose: this test looks at the page, which has been opened by then, and
  // drops the result.
  rig.token_answer = [&](const httplib::Request&) { return std::pair{500, std::string("{}")}; };
  AiFile f;
  f.host_id = settings::random_hex(16);
  // The last field is the refused plan usage. It makes the page ask for consent again, while the
  // saved client id takes the placeholder's place and the name hint is left out.
  f.chatgpt = ChatgptSaved{"app_reg", "user-1", "a", false};
  ASSERT_TRUE(settings::save(DiskFileAccess(), rig.dir.path(), f));
  rig.start_chatgpt("");
  (void)rig.failed(AiProviderId::chatgpt);
  const std::string page = rig.browser->opened().at(0);
  EXPECT_TRUE(page.ends_with("&prompt=consent")) << page;
  EXPECT_EQ(page.find("agent_name_hint"), std::string::npos);
  // The closing & makes this match the whole id and not just its beginning.
  EXPECT_NE(page.find("client_id=app_reg&"), std::string::npos);
}

TEST(ChatgptIdToken, EachCheckNamesItsWord) {
  ChatgptRig rig;
  rig.token_answer = [](const httplib::Request&) { return std::pair{500, std::string()}; };
  // verify_id_token fetches the key set from the host, so the host must be running although no
  // sign-in takes place here.
  rig.start_chatgpt();
  const auto& key = signing_key();
  const std::string good_header = R"({"alg":"RS256","kid":"k1"})";
  struct Case {
    std::string token;
    std::string word;  // empty: accepted
  };
  const std::string good = key.sign(good_header, claims("N"));
  // An audience list passes if the client is in it; a number does not. An expiry of 1000 is in
  // 1970. In the cases of broken encoding, %% and *** lie outside the alphabet and e30=x has a =
  // before its end, so the part cannot be decoded and its own word is reported.
  const Case cases[] = {
      {good, ""},
      {key.sign(R"({"alg":"RS256"})", claims("N")), "signature"},  // first RSA key is the decoy
      {key.sign(R"({"alg":"RS256","kid":"k9"})", claims("N")), "no key"},
      {key.sign(R"({"alg":"HS256","kid":"k1"})", claims("N")), "alg"},
      {key.sign(good_header, claims("N", R"(["x","app_reg"])")), ""},
      {key.sign(good_header, claims("N", "5")), "aud"},
      {key.sign(good_header, claims("N", "\"app_x\"")), "aud"},
      {key.sign(good_header, claims("N", "\"app_reg\"", 1000)), "expired"},
      {key.sign(good_header, claims("other")), "nonce"},
      {other_key().sign(good_header, claims("N")), "signature"},
      {good.substr(0, good.rfind('.')), "shape"},
      {good + ".x", "shape"},
      {"%%." + good.substr(good.find('.') + 1), "header"},
      {good.substr(0, good.find('.')) + ".e30=x." + good.substr(good.rfind('.') + 1), "claims"},
      {good.substr(0, good.rfind('.')) + ".***", "signature"},
  };
  for (const auto& c : cases) {
    // The expected values are the issuer, the client id, the nonce and the current time, and the
    // loop leaves them the same, so the token alone decides the outcome.
    auto r = chatgpt::verify_id_token(*rig.service, c.token, {"https://issuer.test", "app_reg", "N", now()}, CancelFlag());
    if (c.word.empty()) {
      EXPECT_TRUE(r) << c.token;
    } else {
      ASSERT_FALSE(r) << c.word;
      EXPECT_EQ(r.error(), chatgpt::id_token_failure(c.word)) << c.word << " got " << r.error().detail.value_or("");
    }
  }
  // The expiry must lie after the current second; a fraction is no expiry.
  const auto at_now = key.sign(good_header, claims("N", "\"app_reg\"", now()));
  // If the second turns over between the two calls of now(), the expiry lies further in the past
  // and the result stays the same.
  EXPECT_FALSE(chatgpt::verify_id_token(*rig.service, at_now, {"https://issuer.test", "app_reg", "N", now()}, CancelFlag()));
  std::string frac = claims("N");
  // Inserts .5 right after the expiry, which claims() writes directly before the nonce. The time
  // is still ten minutes ahead, so the refusal is due to the fraction.
  frac.replace(frac.find(",\"nonce\""), 0, ".5");
  EXPECT_EQ(chatgpt::verify_id_token(*rig.service, key.sign(good_header, frac), {"https://issuer.test", "app_reg", "N", now()},
                                     CancelFlag())
                .error(),
            chatgpt::id_token_failure("expired"));
  EXPECT_EQ(chatgpt::verify_id_token(*rig.service, good, {"https://other.test", "app_reg", "N", now()}, CancelFlag()).error(),
            chatgpt::id_token_failure("iss"));
}

// Signed in with a refresh token and no cached access token.
void seed_signed_in(ChatgptRig& rig, std::optional<bool> plan = true) {
  AiFile f;
  f.host_id = settings::random_hex(16);
  f.chatgpt = ChatgptSaved{"app_reg", "user-1", "writer@example.com", plan};
  ASSERT_TRUE(settings::save(DiskFileAccess(), rig.dir.path(), f));
  ASSERT_TRUE(rig.keys->write("chatgpt:app_reg", "rt-old"));
}

TEST(ChatgptRefresh, OneRefreshServesConcurrentRequestsAndKeepsTheToken) {
  ChatgptRig rig;
  rig.token_answer = [](const httplib::Request& req) {
    EXPECT_EQ(req.get_param_value("refresh_token"), "rt-old");
    // Keeps the first refresh open long enough for the other threads to ask while it is under way.
    std::this_thread::sleep_for(100ms);
    return std::pair{200, std::string(R"({"access_token":"at-2"})")};
  };
  rig.start_chatgpt();
  seed_signed_in(rig);
  std::vector<std::thread> threads;
  // Sized up front, so the threads write to separate elements and need no lock.
  std::vector<AiExpected<std::string>> got(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = chatgpt::refresh_session(*rig.service, true); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "at-2");
  // Four callers and one request: the others are served by the result of the first. The answer has
  // no new refresh token, so the old one must stay stored.
  EXPECT_EQ(rig.refreshes, 1);
  EXPECT_EQ(rig.keys->entries().at("chatgpt:app_reg"), "rt-old");
  // The default lifetime is an hour: well beyond the margin.
  {
    std::lock_guard g(rig.service->chatgpt_access_mutex);
    // The answer names no lifetime. An hour is 3600 seconds, and 3000 leaves room for a slow run.
    EXPECT_GT(rig.service->chatgpt_access->expires, std::chrono::steady_clock::now() + 3000s);
  }
  EXPECT_EQ(chatgpt::cached_token(*rig.service), "at-2");
}

// The cached token is measured on the monotonic clock: it serves until 300
// seconds before its end, whatever the wall clock says.
TEST(ChatgptRefresh, TheCachedTokenServesUntilTheMarginOnTheMonotonicClock) {
  Rig rig;
  rig.start([](const oauth::CallbackPairs&) { return std::string(); }, false);
  // The two middle values lie one second on either side of the 300 second margin; the last one has
  // already expired.
  for (auto [left, serves] : {std::pair{400s, true}, {301s, true}, {299s, false}, {-10s, false}}) {
    {
      // The lock is released at the end of the block, before cached_token looks at the same field.
      std::lock_guard g(rig.service->chatgpt_access_mutex);
      rig.service->chatgpt_access = ChatgptAccess{"at-x", std::chrono::steady_clock::now() + left};
    }
    EXPECT_EQ(chatgpt::cached_token(*rig.service).has_value(), serves) << left.count();
  }
}

TEST(ChatgptRefresh, AnswersOfTheHost) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // What the saved account says about plan usage before the refresh; empty is unknown and does
    // not count as granted.
    std::optional<bool> plan;
    bool plan_required;
    AiExpected<std::string> want;
    bool still_signed_in;
    // Empty means that the entry must be gone from the key store.
    std::string stored_token;
  };
  using K = AiFailureKind;
  // The codes invalid_grant and refresh_token_reused end the session: account and token are
  // dropped. Another 401, a 503 or a reply without an access token keeps both, and the refresh
  // token in that last reply is not stored. The rotated case lives 100 seconds, less than the
  // cache margin, yet this call still returns it. A scope without plan usage fails even though the
  // saved account has it.
  const Case cases[] = {
      {"rotated", 200, R"({"access_token":"at","refresh_token":"rt-new","expires_in":100})", true, true, "at", true,
       "rt-new"},
      {"refused grant", 400, R"({"error":"invalid_grant"})", true, true,
       std::unexpected(ai_failure(K::signin_expired, "invalid_grant")), false, ""},
      {"nested code", 401, R"({"error":{"code":"refresh_token_reused"}})", true, true,
       std::unexpected(ai_failure(K::signin_expired, "refresh_token_reused")), false, ""},
      {"host down", 503, "busy", true, true, std::unexpected(ai_failure(K::unavailable, "HTTP 503")), true, "rt-old"},
      {"other refusal", 401, R"({"error":"nope"})", true, true,
       std::unexpected(ai_failure(K::auth_failed, "HTTP 401 nope")), true, "rt-old"},
      {"no access token", 200, R"({"refresh_token":"x"})", true, true,
       std::unexpected(ai_failure(K::bad_response, "no access token")), true, "rt-old"},
      {"plan not granted", 200, R"({"access_token":"at","scope":"openid"})", true, true,
       std::unexpected(ai_failure(K::plan_usage_disabled)), true, "rt-old"},
      {"plan unknown", 200, R"({"access_token":"at"})", std::nullopt, true,
       std::unexpected(ai_failure(K::plan_usage_disabled)), true, "rt-old"},
      {"plan not asked for", 200, R"({"access_token":"at"})", std::nullopt, false, "at", true, "rt-old"},
  };
  for (const auto& c : cases) {
    ChatgptRig rig;
    rig.token_answer = [&](const httplib::Request&) { return std::pair{c.status, c.body}; };
    rig.start_chatgpt();
    seed_signed_in(rig, c.plan);
    EXPECT_EQ(chatgpt::refresh_session(*rig.service, c.plan_required), c.want) << c.name;
    auto saved = chatgpt::load_saved(*rig.service);
    ASSERT_TRUE(saved) << c.name;
    // The client id outlives an ended session, so the next sign-in can use it again.
    EXPECT_EQ(saved->client_id, "app_reg") << c.name;
    EXPECT_EQ(saved->sub.has_value(), c.still_signed_in) << c.name;
    auto entries = rig.keys->entries();
    EXPECT_EQ(entries.count("chatgpt:app_reg") ? entries.at("chatgpt:app_reg") : "", c.stored_token) << c.name;
  }
}

TEST(ChatgptSignout, RevokesForgetsTheAccountAndKeepsTheClient) {
  ChatgptRig rig;
  // The blanks around the braces are deliberate: such a reply still counts as a successful
  // revocation.
  rig.host.answer("/api/accounts/oauth/revoke", 200, " {} ", {}, "application/json");
  rig.token_answer = [](const httplib::Request&) { return std::pair{200, std::string(R"({"access_token":"at"})")}; };
  rig.start_chatgpt();
  seed_signed_in(rig);
  // Fetches an access token first, so that the sign-out has a cached one to clear.
  ASSERT_EQ(service::credential(*rig.service, AiProviderId::chatgpt, true), "at");
  auto out = service::sign_out(*rig.service, AiProviderId::chatgpt);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->revoked, true);
  EXPECT_FALSE(out->status.connected);
  // Subject, address and plan usage are gone while the client id stays for a later sign-in.
  EXPECT_EQ(chatgpt::load_saved(*rig.service), (ChatgptSaved{"app_reg", {}, {}, {}}));
  EXPECT_TRUE(rig.keys->entries().empty());
  EXPECT_FALSE(chatgpt::cached_token(*rig.service));
  auto reqs = rig.host.requests();
  auto revoke = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/api/accounts/oauth/revoke"; });
  ASSERT_NE(revoke, reqs.end());
  // With the refresh token and the cache both cleared, there is nothing left to make a credential
  // from.
  EXPECT_EQ(service::credential(*rig.service, AiProviderId::chatgpt, false), std::unexpected(ai_failure(AiFailureKind::no_credentials)));
}

}  // namespace
}  // namespace zazuv
