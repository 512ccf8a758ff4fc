/*
 * Runs the local end of a browser sign-in on the caller's thread. bind_loopback opens the
 * listening sockets, and wait_for_callback then loops over them: it accepts connections, gathers
 * each request head, answers it and closes it, until one request is an acceptable redirect whose
 * query pairs go back to the caller. The listener must stay alive for the whole wait, because the
 * loop only borrows its descriptors. The list of open connections belongs to a single wait. The
 * remaining functions are stateless and make the random values, the PKCE challenge, base64url and
 * the query and answer texts.
 */
#include "core/ai/signin_oauth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <list>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/settings.hpp"

namespace zazuv::oauth {
namespace {

// A character's position is its six-bit value. b64url and b64url_decode both index this string, so
// its order must not change.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Counts as a finished head even without a blank line. Because bytes arrive in pieces of up to
// 1,024, a stored head can reach 16,383 + 1,024 = 17,407 bytes.
constexpr std::size_t kHeadCap = 16'384;
constexpr std::size_t kPiece = 1'024;
// Connections read at once; more are closed unanswered until one finishes.
constexpr std::size_t kMaxOpen = 64;

// Resets the caller's variable, so a second call does nothing. Closing the same number twice could
// hit a descriptor opened in between.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes the whole answer, waiting a little when the socket is full; a
// failure is ignored (the browser went away).
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would by default
    // end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // Waits up to one second for room each time the socket is full. When none comes, the rest of
      // the answer is dropped.
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return;
  }
}

void respond(int fd, int status, std::string_view type, std::string_view body) {
  send_all(fd, answer_text(status, type, body));
}

// One accepted socket and the bytes read from it so far. The read limit counts from `started`, not
// from the last byte, so a slow trickle does not extend it. `done` means "answer now", even if the
// head is only partial.
struct Connection {
  int fd = -1;
  std::string head;
  std::chrono::steady_clock::time_point started;
  bool done = false;
};

// Searches the whole head each time, because the blank line may be split between two pieces.
bool head_complete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.size() >= kHeadCap;
}

// Reads what has arrived; marks the connection done when the head is
// complete, the peer closed or failed.
void read_some(Connection& c) {
  while (!c.done) {
    if (head_complete(c.head)) {
      c.done = true;
      return;
    }
    char piece[kPiece];
    const ssize_t n = ::recv(c.fd, piece, sizeof piece, 0);
    if (n > 0) {
      c.head.append(piece, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing more for now; the connection stays open and is read again on the next pass.
      return;
    } else {
      // Zero bytes (the peer finished sending) and real errors both end here, and whatever arrived
      // is still judged.
      c.done = true;
    }
  }
}

// Empties the waiting queue in one go. A listener of -1, as when there is no IPv6 socket, is
// skipped.
void accept_all(int listener, std::list<Connection>& open) {
  if (listener < 0) return;
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode. Without the
    // flag here, recv in read_some would stall every other connection.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing waiting, or a failure: both ignored
    if (open.size() >= kMaxOpen) {
      ::close(fd);
      continue;
    }
    open.push_back(Connection{fd, {}, std::chrono::steady_clock::now(), false});
  }
}

// Only the first `state` counts, as query_value finds it. An empty `state=` is still present, so
// it has to equal the expected text under either rule.
bool state_accepted(const CallbackPairs& pairs, StateRule rule, std::string_view expected) {
  auto state = query_value(pairs, "state");
  if (!state) return rule == StateRule::if_present;
  return *state == expected;
}

std::expected<int, IoError> listen_on(int family, const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (family == AF_INET6) {
    // Limits this socket to IPv6, leaving the IPv4 side of the same port number to the other
    // listener.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (::bind(fd, addr, len) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  return fd;
}

}  // namespace

const std::string_view kResultPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zazuv</title></head><body "
    "style=\"font-family:system-ui,sans-serif;margin:3rem\"><p>You can close this tab and return to Zazuv.</p><p "
    "lang=\"id\">Kamu bisa menutup tab ini dan kembali ke Zazuv.</p></body></html>";

// The source is left with -1 in both descriptors, so its destructor closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& o) noexcept
    : ipv4_(std::exchange(o.ipv4_, -1)), ipv6_(std::exchange(o.ipv6_, -1)), port_(o.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& o) noexcept {
  // Without this test a self-assignment would close the sockets it is meant to keep.
  if (this != &o) {
    close_all();
    ipv4_ = std::exchange(o.ipv4_, -1);
    ipv6_ = std::exchange(o.ipv6_, -1);
    port_ = o.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close_all(); }

void LoopbackListener::close_all() {
  close_fd(ipv4_);
  close_fd(ipv6_);
}

// Port 0 lets the system choose a free port, which getsockname reads back into v4. The IPv6 socket
// must then take that same number, as the listener reports only one port. Failing to get IPv6 is
// no error: the listener comes back with IPv4 alone.
std::expected<LoopbackListener, IoError> bind_loopback(bool with_ipv6) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = 0;
  auto fd4 = listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  if (!fd4) return std::unexpected(fd4.error());
  socklen_t len = sizeof v4;
  if (::getsockname(*fd4, reinterpret_cast<sockaddr*>(&v4), &len) != 0) {
    const int err = errno;
    ::close(*fd4);
    return std::unexpected(IoError::from_errno(err));
  }
  const std::uint16_t port = ntohs(v4.sin_port);
  int fd6 = -1;
  if (with_ipv6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    if (auto r = listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6)) fd6 = *r;
  }
  return LoopbackListener(*fd4, fd6, port);
}

std::string random_token() { return b64url(settings::random_bytes(32)); }

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return b64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkcePair pkce_pair() {
  PkcePair p;
  p.verifier = b64url(settings::random_bytes(64));
  p.challenge = pkce_challenge(p.verifier);
  return p;
}

std::string b64url(std::string_view bytes) {
  std::string out;
  // The exact length without padding, rounded up: 32 bytes give 130 / 3 = 43 characters, and 64
  // give 258 / 3 = 86.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two characters and two give three, with the missing low bits as zero.
  // The single byte "a" (0x61) splits into 24 and 16, giving "YQ".
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> b64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone last character carries six bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    // Old bits run off the top of acc harmlessly: at most 12 bits are pending, and only the newest
    // 8 of a finished byte are kept. "YQ" gives 12 bits, of which the upper 8 are "a" and the last
    // 4 are dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string join_query(const CallbackPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Even a pair with two empty sides writes "=", so the text is empty only before the first
    // pair.
    if (!out.empty()) out += '&';
    out += http::percent_encode(k);
    out += '=';
    out += http::percent_encode(v);
  }
  return out;
}

CallbackPairs parse_query(std::string_view query) { return http::parse_query(query); }

// With repeated keys the first one wins.
std::optional<std::string> query_value(const CallbackPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// Works on the first line only: "GET /auth/callback?code=x HTTP/1.1" gives
// "/auth/callback?code=x". The method must be exactly "GET", so an empty head gives none.
std::optional<std::string> request_target(std::string_view head) {
  const std::string text = unicode::lossy_utf8(head);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos || line.substr(0, sp) != "GET") return std::nullopt;
  const std::string_view rest = line.substr(sp + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

std::string answer_text(int status, std::string_view content_type, std::string_view body) {
  // Any status besides 200 and 404 is worded "Bad Request".
  const std::string_view reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: "
      "close\r\n\r\n{}",
      status, reason, content_type, body.size(), body);
}

std::expected<CallbackPairs, WaitEnd> wait_for_callback(const LoopbackListener& listener, const WaitLimits& limits,
                                                        const std::function<bool()>& cancelled, StateRule rule,
                                                        std::string_view expected_state) {
  std::list<Connection> open;
  // Connections still open when the wait ends are dropped unanswered.
  struct Closer {
    // Declared after the list, so it is destroyed first and still finds the connections there on
    // every way out.
    std::list<Connection>& open;
    ~Closer() {
      for (auto& c : open) close_fd(c.fd);
    }
  } closer{open};

  for (;;) {
    // Tested before the deadline, so a cancel wins when both hold.
    if (cancelled && cancelled()) return std::unexpected(WaitEnd::cancelled);
    const auto now = std::chrono::steady_clock::now();
    if (now >= limits.deadline) return std::unexpected(WaitEnd::timeout);

    accept_all(listener.ipv4(), open);
    accept_all(listener.ipv6(), open);

    std::vector<pollfd> fds;
    for (auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    if (listener.ipv4() >= 0) fds.push_back({listener.ipv4(), POLLIN, 0});
    if (listener.ipv6() >= 0) fds.push_back({listener.ipv6(), POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - now);
    // Sleeps for the poll interval or the time left, whichever is shorter: 5 ms left gives 5, not
    // 20. A remainder below 1 ms is cut to 0, and the lower bound of 1 keeps the loop from
    // spinning until the deadline.
    const auto slice = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(1), std::min(limits.poll, left));
    ::poll(fds.data(), fds.size(), static_cast<int>(slice.count()));

    // Reads every connection whatever poll reported, which is cheap because recv does not block.
    for (auto it = open.begin(); it != open.end();) {
      Connection& c = *it;
      read_some(c);
      // Past its limit, a silent client is answered from what it has sent, so it cannot hold a
      // slot for longer.
      if (!c.done && std::chrono::steady_clock::now() - c.started >= limits.read_timeout) c.done = true;
      if (!c.done) {
        ++it;
        continue;
      }
      const auto target = request_target(c.head);
      std::optional<CallbackPairs> accepted;
      if (!target) {
        respond(c.fd, 400, "text/plain", "bad request");
      } else {
        const auto q = target->find('?');
        // Without a "?" q is npos, and the whole target is the path.
        const std::string_view path = std::string_view(*target).substr(0, q);
        if (path != "/auth/callback") {
          respond(c.fd, 404, "text/plain", "not found");
        } else {
          auto pairs = parse_query(q == std::string::npos ? std::string_view{} : std::string_view(*target).substr(q + 1));
          if (!state_accepted(pairs, rule, expected_state)) {
            respond(c.fd, 400, "text/plain", "unknown sign-in");
          } else {
            // Sent before returning, because the socket is closed just below.
            respond(c.fd, 200, "text/html; charset=utf-8", kResultPage);
            accepted = std::move(pairs);
          }
        }
      }
      close_fd(c.fd);
      // Taken off the list once closed; erase gives the next element, so the walk goes on without
      // a step of its own.
      it = open.erase(it);
      if (accepted) return std::move(*accepted);
    }
  }
}

}  // namespace zazuv::oauth
