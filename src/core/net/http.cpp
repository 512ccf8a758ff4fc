/*
 * Runs HTTP transfers over libcurl, following redirects itself, one hop at a time, so that each
 * target is judged before it is contacted. perform owns the handles and loops over the hops; run
 * drives one hop, while on_prereq, on_header and on_body share its Hop and pass the head and the
 * decoded body to the caller's callbacks. A callback that stops a transfer leaves its reason in
 * Hop::own, which perform prefers to libcurl's result code. A followed redirect is stopped too,
 * but marked by redirecting instead. collect wraps perform to gather the body in memory.
 */
#include "core/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/net/ascii.hpp"
#include "core/net/clip_url.hpp"
#include "core/net/crypto_provider.hpp"
#include "core/net/service_settings.hpp"

namespace zazuv::net {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on the sockets lasts before the cancel flag and the
// deadlines are looked at again.
constexpr std::chrono::milliseconds kSlice{20};

std::once_flag g_curl_once;

void init_curl() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's CA bundle with the extra CAs of the settings appended, made
// once; empty when there are no extra CAs (libcurl then reads its own
// default bundle).
const std::string& ca_blob() {
  static const std::string blob = [] {
    const std::string& extra = service_settings().extra_ca_pem;
    if (extra.empty()) return std::string{};
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* path = (info != nullptr && info->cainfo != nullptr) ? info->cainfo
                                                                      : "/etc/ssl/certs/ca-certificates.crt";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string out = ss.str();
    // Without the line break, the last line of the bundle and the first PEM line of the extra CAs
    // would run together.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + extra;
  }();
  return blob;
}

// The content codings this libcurl decodes, as an Accept-Encoding value;
// empty when it decodes none. A server may compress whatever it is asked,
// so libcurl decodes every answer it can and the body handed on (and
// counted against the caps) is the decoded one; a coding it does not know
// fails the transfer instead of passing compressed bytes on.
const std::string& accepted_encodings() {
  static const std::string value = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::string out;
    if (info == nullptr) return out;
    if ((info->features & CURL_VERSION_LIBZ) != 0) out = "gzip, deflate";
    // With both libraries present the value is "gzip, deflate, br"; with brotli alone it is "br".
    if ((info->features & CURL_VERSION_BROTLI) != 0) out += out.empty() ? "br" : ", br";
    return out;
  }();
  return value;
}

// A Content-Encoding value that leaves the body as it is.
bool is_identity(std::string_view coding) {
  coding = ascii::trim(coding);
  return coding.empty() || ascii::iequals(coding, "identity");
}

// Reads a Content-Length value; none for an empty text or one with anything but digits, such as
// "12, 12". The bound of 19 digits rules out overflow: 9999999999999999999 still fits in 64 bits,
// while some 20-digit numbers do not.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  v = ascii::trim(v);
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The form of an address for error texts. One that does not parse is replaced as a whole, since
// its secret parts could not be told apart.
std::string safe_url(std::string_view url) {
  auto p = parse_url(url);
  return p ? p->redacted() : std::string("(invalid address)");
}

Error make_error(ErrorKind kind, std::string message, std::vector<std::string> causes = {}, long status = 0) {
  return Error{kind, std::move(message), std::move(causes), status};
}

// Sorts libcurl's result into our error kinds. perform asks only when no callback and no check in
// run has left a reason of its own; codes not listed, such as a broken connection, count as
// offline.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::bad_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::resolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::redirect;
    default:
      return ErrorKind::offline;
  }
}

// Owns a libcurl string list. libcurl keeps only the pointer it is given, so the list must live
// until the hop has run; the text of each line is copied by the append.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What the callbacks of one hop share.
struct Hop {
  Transfer* t = nullptr;
  CURL* easy = nullptr;
  std::string url;
  std::size_t index = 0;
  bool via_proxy = false;
  bool follow_redirects = false;
  // Start of the whole transfer, not of this hop: perform gives every hop the same value.
  Clock::time_point start;

  long status = 0;
  // Header lines of the head being read; a new status line empties it.
  std::vector<Header> headers;
  bool head_done = false;
  bool redirecting = false;  // a 3xx we follow: its body is dropped
  ResponseHead head;
  std::uint64_t received = 0;
  // Time of the head or of the latest body block; the idle limit counts from here.
  Clock::time_point last_activity;
  std::optional<Error> own;  // why a callback stopped the transfer

  // A transfer without a cancel flag can't be cancelled. Relaxed order is enough because only the
  // flag itself is read, no data published along with it.
  bool cancelled() const { return t->cancel && t->cancel->load(std::memory_order_relaxed); }
  // Keeps the first reason, so a later failure can't hide what really stopped the transfer.
  void fail(Error e) {
    if (!own) own = std::move(e);
  }
};

// Other 3xx answers, such as 300 and 304, are handed on to the caller as final.
bool followable(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs when the head of a final (non-1xx) answer is complete. False stops.
bool head_complete(Hop& h) {
  // A redirect status without a Location header falls through and is treated as the final answer.
  if (h.follow_redirects && followable(h.status) && find_header(h.headers, "location")) {
    h.redirecting = true;
    return true;
  }
  h.head.status = h.status;
  h.head.headers = h.headers;
  h.head.final_url = h.url;
  if (auto cl = find_header(h.headers, "content-length")) h.head.content_length = parse_length(*cl);
  char* ip = nullptr;
  if (curl_easy_getinfo(h.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) h.head.peer_ip = ip;
  h.head_done = true;
  h.last_activity = Clock::now();
  const std::string where = safe_url(h.url);
  // The checks run before on_head, so the caller's callback never sees a head that is refused here
  // for its status, coding or length.
  if (h.t->fail_on_status && h.status >= 400) {
    h.fail(make_error(ErrorKind::http, fmt::format("request to {} failed", where),
                      {fmt::format("HTTP status {}", h.status)}, h.status));
    return false;
  }
  if (auto coding = find_header(h.headers, "content-encoding");
      coding && !is_identity(*coding) && accepted_encodings().empty() && h.t->request.method != "HEAD") {
    h.fail(make_error(ErrorKind::offline, fmt::format("response of {} is unreadable", where),
                      {fmt::format("content encoding {} is not supported", ascii::trim(*coding))}, h.status));
    return false;
  }
  // Refuses early, before any body is read: with a cap of 1000 a declared 1200 fails and 1000
  // passes. on_body still counts, since the length may be missing or may be that of the compressed
  // body. A HEAD answer declares a length but carries no body, so it is exempt.
  const auto& cap = h.t->limits.max_body;
  if (cap && h.head.content_length && *h.head.content_length > *cap && h.t->request.method != "HEAD") {
    h.fail(make_error(ErrorKind::too_large, fmt::format("response of {} is too large", where),
                      {fmt::format("declared length {} is over the limit of {} bytes", *h.head.content_length, *cap)},
                      h.status));
    return false;
  }
  if (h.t->on_head && !h.t->on_head(h.head)) {
    h.fail(make_error(ErrorKind::stopped, fmt::format("response of {} refused by its reader", where), {}, h.status));
    return false;
  }
  return true;
}

// libcurl calls this once for each header line, line ending included. Giving back anything but the
// line's size makes libcurl end the transfer with an error.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // An interim answer such as 100 comes before the final one on the same connection. Starting
    // afresh at each status line keeps its headers out of the final head.
    h.headers.clear();
    h.status = 0;
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on give 200. A
    // line without a space leaves the status at 0, which never completes a head.
    if (sp != std::string_view::npos) h.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return line.size();
  }
  if (ascii::trim(line).empty()) {
    // A blank line ends the head. Interim answers (below 200) are passed over, and the two flags
    // keep head_complete from running twice for one hop.
    if (h.status >= 200 && !h.head_done && !h.redirecting) {
      if (!head_complete(h)) return 0;
      // The body of a redirect we follow is not wanted: stop here.
      if (h.redirecting) return 0;
    }
    return line.size();
  }
  // A line beginning with a blank continues the header before it: "X: a" followed by "  b" gives
  // the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !h.headers.empty()) {
    h.headers.back().value += " ";
    h.headers.back().value += ascii::trim(line);
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  // Split at the first colon only, so a value may hold colons itself, as an address in Location
  // does.
  h.headers.push_back({std::string(ascii::trim(line.substr(0, colon))), std::string(ascii::trim(line.substr(colon + 1)))});
  return line.size();
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  const size_t total = size * n;
  if (h.redirecting) return total;
  const std::string where = safe_url(h.url);
  if (h.cancelled()) {
    h.fail(make_error(ErrorKind::cancelled, fmt::format("request to {} cancelled", where)));
    return 0;
  }
  // Counted before the block is handed on, so the reader never gets bytes beyond the cap: with a
  // cap of 1000 and 900 received, a block of 200 makes 1100 and is dropped whole.
  h.received += total;
  h.last_activity = Clock::now();
  const auto& cap = h.t->limits.max_body;
  if (cap && h.received > *cap) {
    h.fail(make_error(ErrorKind::too_large, fmt::format("response of {} is too large", where),
                      {fmt::format("more than {} bytes", *cap)}, h.status));
    return 0;
  }
  if (!h.t->on_chunk) return total;
  // A chunk size of 0 would keep the loop below from advancing, hence at least 1. With 16384, a
  // block of 40000 bytes is handed on as 16384, 16384 and 7232.
  const std::size_t piece = std::max<std::size_t>(h.t->limits.chunk_size, 1);
  for (size_t off = 0; off < total; off += piece) {
    // The flag was just read for the first piece; it is read again before each later one, because
    // the reader may have taken a while.
    if (off > 0 && h.cancelled()) {
      h.fail(make_error(ErrorKind::cancelled, fmt::format("request to {} cancelled", where)));
      return 0;
    }
    if (!h.t->on_chunk(std::string_view(data + off, std::min(piece, total - off)))) {
      h.fail(make_error(ErrorKind::stopped, fmt::format("response of {} stopped by its reader", where), {}, h.status));
      return 0;
    }
  }
  return total;
}

// libcurl calls this once the connection stands but before the request is sent, so a refused peer
// gets no request. Through a proxy the address is the proxy's, which is why PeerInfo carries
// via_proxy.
int on_prereq(void* user, char* primary_ip, char*, int, int) {
  auto& h = *static_cast<Hop*>(user);
  if (!h.t->allow_peer) return CURL_PREREQFUNC_OK;
  PeerInfo info{h.url, primary_ip != nullptr ? primary_ip : "", h.index, h.via_proxy};
  if (h.t->allow_peer(info)) return CURL_PREREQFUNC_OK;
  h.fail(make_error(ErrorKind::peer, fmt::format("request to {} refused", safe_url(h.url)),
                    {fmt::format("the connection reached the local address {}", info.ip)}));
  return CURL_PREREQFUNC_ABORT;
}

// What libcurl says went wrong, in our words where its own mislead: a
// response head over its size cap comes back as "Out of memory", which
// reads like a crash of ours.
std::vector<std::string> failure_causes(CURLcode rc, const char* errbuf, bool head_done) {
  const std::string_view detail(errbuf);
  if (!head_done && (rc == CURLE_OUT_OF_MEMORY || detail.starts_with("Too large response headers")))
    return {std::string(kHeadersTooLarge)};
  if (rc == CURLE_BAD_CONTENT_ENCODING) return {"the response's content encoding could not be decoded"};
  // libcurl's general text comes first, then the detail from the error buffer, unless that is
  // empty or says the same.
  std::vector<std::string> causes{curl_easy_strerror(rc)};
  if (!detail.empty() && causes.front() != detail) causes.emplace_back(detail);
  return causes;
}

long ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// Runs one request on `easy` until it ends; gives libcurl's result.
CURLcode run(CURLM* multi, CURL* easy, Hop& h, Clock::time_point deadline) {
  curl_multi_add_handle(multi, easy);
  const auto& L = h.t->limits;
  const std::string where = safe_url(h.url);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      h.fail(make_error(ErrorKind::offline, fmt::format("request to {} failed", where), {"transfer engine failure"}));
      break;
    }
    // Looked at before the cancel flag and the limits, so a transfer that has just ended is not
    // reported as cancelled or timed out.
    if (running == 0 || h.own) break;
    const auto now = Clock::now();
    if (h.cancelled()) {
      h.fail(make_error(ErrorKind::cancelled, fmt::format("request to {} cancelled", where)));
      break;
    }
    if (L.total.count() > 0 && now >= deadline) {
      h.fail(make_error(ErrorKind::timeout, fmt::format("request to {} timed out", where),
                        {fmt::format("the whole request took over {} ms", L.total.count())}));
      break;
    }
    // Counted from the start of the whole transfer, so redirects use up the same allowance: with
    // 10000 ms and 4000 ms spent on earlier hops, the last one has 6000 ms left for its head.
    if (!h.head_done && L.first_byte.count() > 0 && now - h.start >= L.first_byte) {
      h.fail(make_error(ErrorKind::timeout, fmt::format("request to {} timed out", where),
                        {fmt::format("no response within {} ms", L.first_byte.count())}));
      break;
    }
    if (h.head_done && L.idle.count() > 0 && now - h.last_activity >= L.idle) {
      h.fail(make_error(ErrorKind::timeout, fmt::format("request to {} timed out", where),
                        {fmt::format("no data for {} ms", L.idle.count())}));
      break;
    }
    // Returns early when a socket is ready; otherwise it waits one slice at most, so a cancel is
    // noticed soon even on a silent connection.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kSlice.count()), nullptr);
  }
  // Stays CURLE_OK when the loop was left before libcurl finished. The reason is then in h.own,
  // which the caller must therefore check first.
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  // The handle has to leave the multi handle on every path, as perform resets it and adds it again
  // for the next hop.
  curl_multi_remove_handle(multi, easy);
  return result;
}

// `ref` (a Location value) resolved against `base`; empty when it does not
// resolve.
std::string resolve_reference(const std::string& base, std::string_view ref) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  const std::string r(ascii::trim(ref));
  if (r.empty() || curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return {};
  std::string s = out;
  curl_free(out);
  return s;
}

// Ports compare equal whether a default port is written out or not, because parsing drops it. An
// address that does not parse matches nothing, so credentials are then left out.
bool same_origin(const std::string& a, const std::string& b) {
  auto pa = parse_url(a), pb = parse_url(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

}  // namespace

HttpResult<ResponseHead> perform(Transfer t) {
  init_curl();
  auto parsed = parse_url(t.request.url);
  if (!parsed) return std::unexpected(make_error(ErrorKind::bad_url, "the address is not an http or https URL"));
  std::string url = parsed->href();
  // A request's fragment never goes to the server.
  if (parsed->fragment) {
    parsed->fragment.reset();
    url = parsed->href();
  }
  // Working copies, because a redirect may change the method and drop the body or some headers for
  // the hops after it.
  std::string method = t.request.method.empty() ? "GET" : t.request.method;
  std::optional<std::string> body = t.request.body;
  std::vector<Header> headers = t.request.headers;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return std::unexpected(make_error(ErrorKind::bad_url, "the HTTP client could not be set up"));

  const auto start = Clock::now();
  // One deadline for all hops together. It has no meaning when the total limit is 0, and is then
  // not used.
  const auto deadline = start + t.limits.total;
  std::vector<std::string> visited{url};
  const std::string groups(offered_groups());
  const std::string& blob = ca_blob();

  for (std::size_t index = 0;; ++index) {
    CURL* e = easy.get();
    // Clears the options of the previous hop, some of which point into locals that are gone by
    // now. Every option must therefore be set again below.
    curl_easy_reset(e);
    Hop h;
    h.t = &t;
    h.easy = e;
    h.url = url;
    h.index = index;
    h.follow_redirects = t.redirects.follow;
    h.start = start;
    h.last_activity = Clock::now();

    char errbuf[CURL_ERROR_SIZE] = {};
    CurlSlist header_list, resolve_list;
    for (const auto& r : t.resolve) resolve_list.add(r);
    if (resolve_list.list != nullptr) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list.list);
    // To libcurl "Name:" means to leave the header out, while "Name;" sends it with an empty
    // value; hence the semicolon form.
    for (const auto& hd : headers)
      header_list.add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects by itself, or they would bypass judge_redirect and the
    // header rules at the end of this loop.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    if (!t.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, t.user_agent.c_str());
    if (header_list.list != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.list);
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") curl_easy_setopt(e, CURLOPT_POST, 1L);
      else curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // libcurl reads the body from our buffer while the hop runs.
      if (!body) body.emplace();
      // The size is given explicitly so that a body may hold zero bytes. A request without a body
      // gets an empty one, so libcurl has no cause to ask its read callback for data.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    }

    std::optional<std::string> proxy;
    // Asked anew for each hop, as the proxy may depend on the address.
    if (t.proxy == ProxyMode::system) proxy = system_proxy_for(url);
    h.via_proxy = proxy.has_value();
    // The empty string turns proxies off altogether; leaving the option unset would let libcurl
    // take one from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // Otherwise on_header would see the proxy's answer to CONNECT and take its 200 for the head of
    // the real response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!accepted_encodings().empty()) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, accepted_encodings().c_str());

    if (!groups.empty()) curl_easy_setopt(e, CURLOPT_SSL_EC_CURVES, groups.c_str());
    if (!blob.empty()) {
      // Not copied by libcurl; the bytes live in a static string of ca_blob and so outlast the
      // transfer.
      curl_blob b{const_cast<char*>(blob.data()), blob.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &b);
    }
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

    if (t.limits.connect.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms(t.limits.connect));
    if (t.limits.total.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // At least 1, since 0 means no timeout to libcurl. With a total of 30000 ms and 12000 ms
      // used, this hop gets 18000 ms.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, ms(left)));
    }
    if (t.limits.tcp_keepalive.count() > 0) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(t.limits.tcp_keepalive.count()));
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(t.limits.tcp_keepalive.count()));
    }
    // Only the size of libcurl's own buffer is kept within these bounds; on_body cuts to the exact
    // chunk size, so 1000 still gives pieces of up to 1000 bytes.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<std::size_t>(t.limits.chunk_size, 16'384, 524'288)));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &h);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &h);

    CURLcode rc = run(multi.get(), e, h, deadline);
    // Comes before the look at rc, because a stop by a callback shows there only as a general
    // error.
    if (h.own) return std::unexpected(std::move(*h.own));
    // For a followed redirect an error code is expected: on_header ended the transfer on purpose
    // after the head.
    if (rc != CURLE_OK && !h.redirecting) {
      std::vector<std::string> causes = failure_causes(rc, errbuf, h.head_done);
      return std::unexpected(make_error(kind_of(rc), fmt::format("request to {} failed", safe_url(url)),
                                        std::move(causes), h.status));
    }
    if (!h.redirecting) {
      if (!h.head_done)
        return std::unexpected(make_error(ErrorKind::offline, fmt::format("request to {} failed", safe_url(url)),
                                          {"no response head"}));
      return std::move(h.head);
    }

    // A missing or unusable Location resolves to an empty text, which does not parse and so is
    // refused below.
    std::string target = resolve_reference(url, find_header(h.headers, "location").value_or(""));
    auto parsed_target = parse_url(target);
    std::optional<std::string_view> refused;
    if (!parsed_target) refused = kRedirectRefused;
    else {
      parsed_target->fragment.reset();
      target = parsed_target->href();
    }
    if (!refused) refused = judge_redirect(t.redirects, target, visited);
    if (refused)
      return std::unexpected(make_error(ErrorKind::redirect,
                                        fmt::format("error following redirect for url ({})", safe_url(url)),
                                        {std::string(*refused)}, h.status));
    // The next request becomes a GET without body after 303, or after a POST answered with 301 or
    // 302; a HEAD stays a HEAD. So POST with 302 turns into GET, while PUT with 302 and anything
    // with 307 or 308 are repeated with their body.
    if (h.status == 303 || ((h.status == 301 || h.status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
      // These two describe the body that was just dropped.
      std::erase_if(headers, [](const Header& hd) {
        return ascii::iequals(hd.name, "content-type") || ascii::iequals(hd.name, "content-length");
      });
    }
    // Credentials stay with the origin they were meant for; a change from https to http on the
    // same host counts as another origin. The list is the working copy, so a later hop back to the
    // first origin does not bring them back.
    if (!same_origin(url, target))
      std::erase_if(headers, [](const Header& hd) {
        return ascii::iequals(hd.name, "authorization") || ascii::iequals(hd.name, "cookie") ||
               ascii::iequals(hd.name, "proxy-authorization");
      });
    // Must come before the move in the next line, which empties target.
    visited.push_back(target);
    url = std::move(target);
  }
}

// Runs the transfer and keeps the whole body. The caller's own callbacks still run, from inside
// wrappers that refer to locals here; that holds because perform is done with them before this
// function returns.
HttpResult<Response> collect(Transfer transfer) {
  Response r;
  // Room for the declared length (within the cap) up front, so a large
  // body is not copied again as it grows.
  HeadCallback inner_head = std::move(transfer.on_head);
  const auto cap = transfer.limits.max_body;
  transfer.on_head = [&r, &inner_head, cap](const ResponseHead& head) {
    // The declared length is only a claim, so it is bounded: without a cap, a declared 200 MiB
    // reserves 64 MiB, and the string grows from there if more arrives.
    if (head.content_length) r.body.reserve(static_cast<std::size_t>(std::min(*head.content_length, cap.value_or(64u << 20))));
    return !inner_head || inner_head(head);
  };
  ChunkCallback inner = std::move(transfer.on_chunk);
  transfer.on_chunk = [&r, &inner](std::string_view piece) {
    // Appended before the caller's callback sees the piece. If that callback stops the transfer,
    // perform gives an error and the partial body is discarded with r.
    r.body.append(piece);
    return !inner || inner(piece);
  };
  auto head = perform(std::move(transfer));
  if (!head) return std::unexpected(std::move(head).error());
  r.head = std::move(*head);
  return r;
}

}  // namespace zazuv::net
