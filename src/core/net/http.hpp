#pragma once
// One HTTP(S) transfer on libcurl, shared by every network feature: web
// clips, AI requests, pack and update downloads, problem reports.
//
// The transfer never lets libcurl follow a redirect: a 3xx answer is either
// handed back as it is, or followed by our own rule (a hop limit and an
// allow(start, target) predicate), so the callers' address rules see every
// hop. The body is handed out as it arrives, cut into pieces of at most
// `Limits::chunk_size` bytes; the cancel flag, the deadlines and the byte
// cap are looked at before each piece and between waits on the socket, so
// a stalled server or a cancel is noticed within a few tens of ms.
//
// Every HTTPS transfer installs the process's TLS provider first
// (install_crypto_provider), offers the key-exchange groups of
// tls_pq::kClientGroups, verifies the peer and the host name against the
// system's store plus the extra CA of the service settings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::net {

// Set from another thread to stop a running transfer.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// The value of the first header named `name` (ASCII case ignored).
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", "HEAD"
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::optional<std::string> body;  // sent as it stands (set the content-type header)
};

// A zero duration means no limit.
struct Limits {
  std::chrono::milliseconds connect{10'000};  // establishing a connection
  std::chrono::milliseconds total{0};         // the whole request, every hop included
  std::chrono::milliseconds first_byte{0};    // from the start to the response head
  std::chrono::milliseconds idle{0};          // longest gap between body bytes after the head
  // Most body bytes; a declared Content-Length above it is refused before
  // any body byte is read, a body that grows past it stops at once.
  std::optional<std::uint64_t> max_body;
  std::size_t chunk_size = 65'536;            // largest piece handed to the chunk callback
  std::chrono::seconds tcp_keepalive{0};      // idle time before TCP keep-alive probes
};

enum class ProxyMode : std::uint8_t {
  system,  // the environment's, as libcurl reads it, else the desktop's (system_proxy.cpp)
  none,    // never a proxy
};

// Why a redirect is not followed: too many hops, or refused by the rule.
inline constexpr std::string_view kTooManyRedirects = "too many redirects";
inline constexpr std::string_view kRedirectRefused = "redirect refused";
// Why an answer whose head is over libcurl's size cap failed.
inline constexpr std::string_view kHeadersTooLarge = "the response headers are too large";

struct RedirectRule {
  bool follow = false;    // false: a 3xx answer is the response
  std::size_t limit = 5;  // most redirects followed; the next one fails kTooManyRedirects
  // (start address, target): may the request that started at `start` go on
  // to `target`? Absent: every http(s) target is allowed.
  std::function<bool(std::string_view start, std::string_view target)> allow;
};

// The decision for one redirect: `visited` holds the addresses requested so
// far, the first being the start. None: follow; else the error word
// (kTooManyRedirects or kRedirectRefused).
std::optional<std::string_view> judge_redirect(const RedirectRule& rule, std::string_view target,
                                               const std::vector<std::string>& visited);

// The address a connection actually reached, handed to `Transfer::allow_peer`
// before the request is sent on it.
struct PeerInfo {
  std::string url;      // the address of this hop
  std::string ip;       // the connected address (the proxy's when via_proxy)
  std::size_t hop = 0;  // 0 for the first request, n after n redirects
  bool via_proxy = false;
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  std::string final_url;  // after the redirects that were followed
  std::optional<std::uint64_t> content_length;  // as declared
  std::string peer_ip;    // the connected address
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// Called once with the final response head; false refuses the response (kind stopped).
using HeadCallback = std::function<bool(const ResponseHead&)>;
// Called with each body piece; false stops the transfer (kind stopped).
using ChunkCallback = std::function<bool(std::string_view piece)>;

enum class ErrorKind : std::uint8_t {
  bad_url,    // the address or the request could not be built
  resolve,    // the host name (or the proxy's) was not found
  connect,    // no connection could be made
  offline,    // the transfer failed after it started (reset, cut off, bad answer)
  timeout,    // a time limit ran out
  tls,        // the handshake or the certificate check failed
  redirect,   // a redirect was refused, or too many
  peer,       // the connected address was refused by allow_peer
  too_large,  // the body (declared or received) is above the cap
  cancelled,  // the cancel flag was set
  stopped,    // a head or chunk callback said no
  http,       // the status is 400 or above and Transfer::fail_on_status was set
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::offline;
  std::string message;              // e.g. "request to https://host/path failed"
  std::vector<std::string> causes;  // outermost first
  long status = 0;                  // the response status, when one came
  // "message: cause: cause". Never holds a secret: header values, bodies,
  // user names and query strings of addresses are left out.
  std::string chain_text() const;
};

template <typename T>
using HttpResult = std::expected<T, Error>;

struct Transfer {
  Request request;
  Limits limits;
  ProxyMode proxy = ProxyMode::system;
  std::string user_agent;
  RedirectRule redirects;
  CancelFlag cancel;       // may be null
  HeadCallback on_head;    // may be empty
  ChunkCallback on_chunk;  // may be empty (the body is then read and dropped)
  // Checked for every connection before the request goes out on it; false
  // fails the transfer with kind `peer`. Empty: every address is fine.
  std::function<bool(const PeerInfo&)> allow_peer;
  // A status of 400 or above fails with kind `http` before the body is read.
  bool fail_on_status = false;
  // Names pinned to addresses, "host:port:address" as curl's --resolve
  // takes them; tests point a public name at a loopback fake with it.
  std::vector<std::string> resolve;
};

// Runs the transfer on the calling thread; gives the final response head.
HttpResult<ResponseHead> perform(Transfer transfer);

struct Response {
  ResponseHead head;
  std::string body;
};

// perform() gathering the body, at most transfer.limits.max_body bytes
// (more fails too_large). An on_chunk set by the caller is called too.
HttpResult<Response> collect(Transfer transfer);

// The proxy for `url` under ProxyMode::system: the one libcurl would take
// from the environment when the environment names any proxy, else the
// desktop's (libproxy); none when no_proxy matches, nothing is set, or the
// desktop's setting is direct or would send a loopback address away.
std::optional<std::string> system_proxy_for(std::string_view url);

// One entry of libproxy's answer in the form libcurl takes: "" for
// "direct://", none for a kind of proxy libcurl cannot use.
std::optional<std::string> proxy_for_curl(std::string_view answer);

}  // namespace zazuv::net
