/*
 * Tests the loopback half of a browser sign-in: reading and writing queries, base64url and PKCE,
 * the first line of a request, and the wait for the redirect. The wait tests bind a listener, run
 * wait_for_callback on a second thread and play the browser over real sockets from the test's own
 * thread. They check both what the browser is answered and which pairs, or which WaitEnd, the wait
 * hands back.
 */
#include "core/ai/signin_oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zazuv::oauth {
namespace {

using namespace std::chrono_literals;

TEST(SigninQuery, ParsingKeepsOrderRepeatsAndBrokenEscapes) {
  // The empty piece between the two & yields no pair, a name without = gets an empty value, and
  // the cut-off escape %4 stays as literal text instead of failing the parse.
  EXPECT_EQ(parse_query("a=1&&b&c=x%4"), (CallbackPairs{{"a", "1"}, {"b", ""}, {"c", "x%4"}}));
  EXPECT_EQ(parse_query("q=a+b%20c"), (CallbackPairs{{"q", "a b c"}}));
  // Just the first = splits a piece, so x==y keeps =y as its value; an empty name is still a pair.
  EXPECT_EQ(parse_query("k=1&k=2&=v&x==y"), (CallbackPairs{{"k", "1"}, {"k", "2"}, {"", "v"}, {"x", "=y"}}));
  // A lone FF byte is not valid UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF
  // BD.
  EXPECT_EQ(parse_query("bad=%FF"), (CallbackPairs{{"bad", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(query_value(parse_query("k=1&k=2"), "k"), "1");
  EXPECT_FALSE(query_value(parse_query("K=1"), "k"));
  EXPECT_EQ(join_query({{"redirect_uri", "http://127.0.0.1:5/auth/callback"}, {"scope", "a b~c"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Fcallback&scope=a%20b~c");
}

TEST(SigninRandom, Base64UrlAndPkce) {
  // Sixteen bits fill three digits after two zero bits are added: 111110 111111 111100 is 62, 63,
  // 60, written - _ 8. No = is appended.
  EXPECT_EQ(b64url("\xfb\xff"), "-_8");
  EXPECT_EQ(b64url("hello"), "aGVsbG8");
  EXPECT_EQ(b64url_decode("aGVsbG8="), "hello");
  EXPECT_EQ(b64url_decode("-_8"), "\xfb\xff");
  // Decoding tolerates the trailing = but refuses the + of the standard alphabet, and = before the
  // end.
  EXPECT_FALSE(b64url_decode("aGVs+G8"));
  EXPECT_FALSE(b64url_decode("a=b"));
  // Worked out with Python's hashlib and base64.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9qdW4hk4LhQFVpUY5b5vbCL8w"), "7Q6Zjq4JMUFCZRigulYYeM_29x4D1jVJPBxqEFGXGQw");
  const auto token = random_token();
  const auto pair = pkce_pair();
  // 32 bytes are 256 bits, which need 43 digits of six bits. The challenge has the same length
  // because a SHA-256 digest is 32 bytes; the verifier's 86 lies within the 43 to 128 that PKCE
  // allows.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(pair.verifier.size(), 86u);
  EXPECT_EQ(pair.challenge.size(), 43u);
  EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
  for (const auto& s : {token, pair.verifier, pair.challenge})
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(random_token(), token);
}

TEST(SigninRequest, TargetOfTheFirstLine) {
  EXPECT_EQ(request_target("GET /auth/callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n"), "/auth/callback?code=1");
  // Two spaces in a row enclose an empty target, which is a result; a line without a target, or
  // with another method than GET, gives none.
  EXPECT_EQ(request_target("GET  HTTP/1.1\r\n"), "");
  EXPECT_FALSE(request_target("POST /auth/callback HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(request_target("GET\r\n\r\n"));
  EXPECT_FALSE(request_target(""));
  EXPECT_EQ(answer_text(404, "text/plain", "not found"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\nnot found");
  EXPECT_EQ(kResultPage.size(), 263u);
}

// One request over a fresh connection; the whole answer.
std::string exchange(int family, std::uint16_t port, std::string_view request, bool close_write = false) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  }
  std::string_view rest = request;
  // send may take just part of a long request, so the loop goes on with the rest. On an error it
  // stops sending but still reads, since an answer may already be there.
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  // Reads until the peer closes, so this relies on the server ending the connection after its
  // answer.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Without a line break the whole text comes back, so "connect failed" shows up as it is in a
// failed check.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// The deadline is a point in time, so the span runs from this call. The default read timeout is
// longer than the 20s spans used here and so cannot be what ends a read in those tests.
WaitLimits limits(std::chrono::milliseconds span, std::chrono::milliseconds read_timeout = 30s) {
  return {std::chrono::steady_clock::now() + span, 20ms, read_timeout};
}

TEST(SigninWait, StrayRequestsAreAnsweredAndWaitedPast) {
  auto listener = bind_loopback(false);
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  // The wait needs its own thread because exchange blocks until the listener has answered.
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_callback(*listener, limits(20s), nullptr, StateRule::required, "S1");
  });
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  };
  // This head has no closing blank line. It is answered from its first line, well before the 30s
  // read timeout.
  const std::string long_head = "GET /favicon.ico HTTP/1.1\r\nX: " + std::string(20000, 'a');
  // With the state required, a missing one and a wrong one get the same answer. The callbackx case
  // shows that the path must match in full, even when the state is right.
  const Case strays[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {"POST /auth/callback?state=S1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request"},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request"},
      {"GET /auth/callback?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "unknown sign-in"},
      {"GET /auth/callback?code=c&state=S2 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "unknown sign-in"},
      {"GET /auth/callbackx?state=S1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {long_head, "HTTP/1.1 404 Not Found", "not found"},
  };
  for (const auto& c : strays) {
    const auto answer = exchange(AF_INET, port, c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.request.substr(0, 60);
    EXPECT_EQ(body_of(answer), c.body) << c.request.substr(0, 60);
  }
  // A zero wait merely polls: the future is still pending, so none of the strays ended the wait.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  const auto ok = exchange(AF_INET, port, "GET /auth/callback?code=the%20code&state=S1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_of(ok), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(body_of(ok), kResultPage);
  auto pairs = waiting.get();
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (CallbackPairs{{"code", "the code"}, {"state", "S1"}}));
}

// A connection with an unfinished head must not block the next one. The read timeout of 30s
// exceeds the 20s deadline, so the redirect has to be served while the silent client is still
// open.
TEST(SigninWait, ASilentClientDoesNotHoldUpTheRedirect) {
  auto listener = bind_loopback(true);
  ASSERT_TRUE(listener);
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_callback(*listener, limits(20s), nullptr, StateRule::if_present, "S1");
  });
  // Connected, sends half a head and then nothing.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::send(silent, "GET /auth", 9, MSG_NOSIGNAL);
  // No state at all is accepted under this rule; over IPv6 when it is there.
  const int family = listener->ipv6() >= 0 ? AF_INET6 : AF_INET;
  const auto ok = exchange(family, listener->port(), "GET /auth/callback?code=c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_of(ok), "HTTP/1.1 200 OK");
  auto pairs = waiting.get();
  ASSERT_TRUE(pairs);
  EXPECT_EQ(query_value(*pairs, "code"), "c");
  ::close(silent);
}

TEST(SigninWait, AHeadThatStopsIsJudgedAfterTheReadTimeout) {
  auto listener = bind_loopback(false);
  ASSERT_TRUE(listener);
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_callback(*listener, limits(20s, 200ms), nullptr, StateRule::required, "S1");
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Ends after a header line, without the blank line that would close the head. After 200ms the
  // wait judges what has arrived, and the first line is enough to accept it.
  const std::string_view partial = "GET /auth/callback?state=S1&code=z HTTP/1.1\r\nHost: x\r\n";
  ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  // The socket stays open until the wait has returned, so the timeout ends the read and not a
  // closed connection.
  auto pairs = waiting.get();
  ASSERT_TRUE(pairs);
  EXPECT_EQ(query_value(*pairs, "code"), "z");
  ::close(fd);
}

TEST(SigninWait, CancelAndTimeoutEndTheWait) {
  auto listener = bind_loopback(false);
  ASSERT_TRUE(listener);
  // Atomic because this thread sets it while the waiting thread reads it.
  std::atomic<bool> flag{false};
  const auto start = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_callback(*listener, limits(20s), [&] { return flag.load(); }, StateRule::required, "S");
  });
  std::this_thread::sleep_for(50ms);
  flag = true;
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaitEnd::cancelled);
  // Far below the 20s deadline, so the flag must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // The listener can be waited on again after a cancelled wait. No cancel check is passed, which
  // leaves the 60ms deadline to end it.
  auto timed = wait_for_callback(*listener, limits(60ms), nullptr, StateRule::required, "S");
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), WaitEnd::timeout);
}

}  // namespace
}  // namespace zazuv::oauth
