#pragma once
// What the two browser sign-ins share: a listener on a loopback port that
// the browser is redirected to, the reading of that redirect and the
// answers sent back, the random state and PKCE values, and the query texts.
//
// The wait is one loop on the caller's thread: it accepts connections
// without blocking and reads each one as its bytes arrive (a readiness
// wait), so a slow client never holds up another, and the cancel test and
// the deadline are looked at on every pass.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_error.hpp"

namespace zazuv::oauth {

// The redirect's query: (key, value) pairs in arrival order, repeats kept.
using CallbackPairs = std::vector<std::pair<std::string, std::string>>;

struct PkcePair {
  std::string verifier;   // 86 characters
  std::string challenge;  // 43 characters: base64url of SHA-256(verifier)
};

// required: the redirect must carry `state` equal to the one sent.
// if_present: a `state` that is there must be equal; none is accepted.
enum class StateRule : std::uint8_t { required, if_present };

// Listening sockets on 127.0.0.1 and (when asked for and possible) ::1,
// one port, non-blocking; closed when the listener goes.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(int ipv4, int ipv6, std::uint16_t port) : ipv4_(ipv4), ipv6_(ipv6), port_(port) {}
  LoopbackListener(LoopbackListener&& o) noexcept;
  LoopbackListener& operator=(LoopbackListener&& o) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int ipv4() const { return ipv4_; }
  int ipv6() const { return ipv6_; }  // -1 when there is none
  std::uint16_t port() const { return port_; }

 private:
  void close_all();
  int ipv4_ = -1;
  int ipv6_ = -1;
  std::uint16_t port_ = 0;
};

std::expected<LoopbackListener, IoError> bind_loopback(bool with_ipv6);

// 32 random bytes in base64url: 43 characters.
std::string random_token();
PkcePair pkce_pair();
// base64url of the SHA-256 digest of the verifier's characters ("S256").
std::string pkce_challenge(std::string_view verifier);
// Base64url (RFC 4648 section 5) without "=" padding. Decoding drops
// trailing "=" and refuses any other character outside the alphabet.
std::string b64url(std::string_view bytes);
std::optional<std::string> b64url_decode(std::string_view text);

// key=value pairs, percent-encoded (http::percent_encode), joined with "&".
std::string join_query(const CallbackPairs& pairs);
// Split at "&" (empty pieces skipped) and the first "="; both sides
// decoded by http::percent_decode.
CallbackPairs parse_query(std::string_view query);
std::optional<std::string> query_value(const CallbackPairs& pairs, std::string_view key);

// The request target of a GET request from the head bytes received, or none.
std::optional<std::string> request_target(std::string_view head);
// One complete HTTP/1.1 answer (status line, four headers, body).
std::string answer_text(int status, std::string_view content_type, std::string_view body);

// The page shown in the browser once the redirect is accepted.
extern const std::string_view kResultPage;

enum class WaitEnd : std::uint8_t { timeout, cancelled };

struct WaitLimits {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds poll{20};
  std::chrono::milliseconds read_timeout{30'000};  // per connection
};

// Answers every request to the listener until one reaches "/auth/callback"
// with a state the rule accepts; gives its query pairs. Stray requests (a
// favicon, a second tab, a wrong state) are answered and waited past.
std::expected<CallbackPairs, WaitEnd> wait_for_callback(const LoopbackListener& listener, const WaitLimits& limits,
                                                        const std::function<bool()>& cancelled, StateRule rule,
                                                        std::string_view expected_state);

}  // namespace zazuv::oauth
