#pragma once
// The web clip's fetch client: one GET per page, document or picture with
// the clip's size and time limits, its own redirect rule, the cancel flag
// and deadline checked before every 64 KiB chunk, and every failure turned
// into a ClipFailure with its detail.

#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http.hpp"

namespace zazuv::net {

// Stored as these lower-case words, in this order.
enum class ClipFailure : std::uint8_t {
  bad_url, offline, timeout, tls, http, too_large, unsupported, redirect, no_article, cancelled,
};

std::string_view clip_failure_word(ClipFailure failure);
std::optional<ClipFailure> parse_clip_failure(std::string_view word);

struct ClipError {
  ClipFailure failure = ClipFailure::offline;
  std::optional<std::string> detail;
  bool operator==(const ClipError&) const = default;
};

template <typename T>
using ClipResult = std::expected<T, ClipError>;

struct ClipSettings {
  std::uint64_t page_limit = 10'485'760;
  std::uint64_t document_limit = 52'428'800;
  std::uint64_t picture_limit = 10'485'760;
  std::uint32_t picture_count = 20;
  std::uint32_t redirect_limit = 5;
  std::chrono::milliseconds connect_time_limit{10'000};
  std::chrono::milliseconds page_time_limit{30'000};
  std::chrono::milliseconds picture_time_limit{10'000};
};

inline constexpr std::string_view kClipUserAgent = "zazuv/0.1.0-beta.1 (web clip)";

// The built client: the transfer settings every fetch starts from, with
// the ClipSettings.
struct ClipClient {
  ClipSettings settings;
  ProxyMode proxy = ProxyMode::system;
  RedirectRule redirects;
  std::string user_agent{kClipUserAgent};
  std::vector<std::string> resolve;  // Transfer::resolve of every fetch
};

enum class FetchKind : std::uint8_t { page, picture };

struct FetchedBody {
  std::string final_url;
  std::optional<std::string> mime;     // lower-cased
  std::optional<std::string> charset;  // the label from Content-Type
  std::string body;
};

// What the clip reaches the client through; tests give their own.
class FetchClient {
 public:
  virtual ~FetchClient() = default;
  virtual ClipResult<FetchedBody> fetch(std::string_view url, FetchKind kind, const CancelFlag& cancel,
                                        std::optional<std::string_view> page_url = std::nullopt) = 0;
  virtual const ClipSettings& settings() const = 0;
};

// The redirect rule of the clip: at most `limit` redirects, each allowed by
// redirect_allowed from the start address.
RedirectRule redirect_policy(std::uint32_t limit);

// Installs the TLS provider and builds the client. With use_system_proxy
// false no proxy is used at all. A failure is `tls` with the client's text.
ClipResult<ClipClient> build_clip_client(const ClipSettings& settings, bool use_system_proxy);

// One GET. For pictures, `page_url` is the final address of the page that
// named the picture: when it is not local, a connection that reaches a
// private address is refused (the picture is then not fetched), as is any
// redirect hop of a page that started at a public address.
ClipResult<FetchedBody> fetch(const ClipClient& client, std::string_view url, FetchKind kind,
                              const CancelFlag& cancel,
                              std::optional<std::string_view> page_url = std::nullopt);

// ClipClient behind the FetchClient interface.
class HttpFetchClient final : public FetchClient {
 public:
  explicit HttpFetchClient(ClipClient client) : client_(std::move(client)) {}
  ClipResult<FetchedBody> fetch(std::string_view url, FetchKind kind, const CancelFlag& cancel,
                                std::optional<std::string_view> page_url = std::nullopt) override {
    return net::fetch(client_, url, kind, cancel, page_url);
  }
  const ClipSettings& settings() const override { return client_.settings; }

 private:
  ClipClient client_;
};

// Content-Type split: the MIME type (lower-cased, none when empty) and the
// first charset parameter's value (trimmed, quotes removed).
struct ContentType {
  std::optional<std::string> mime;
  std::optional<std::string> charset;
  bool operator==(const ContentType&) const = default;
};
ContentType parse_content_type(std::string_view value);

// Guess from at most the first 512 bytes: "application/pdf", a picture
// type, "text/html" for a body whose first non-blank byte is "<", or none.
std::optional<std::string> sniff_mime(std::string_view body);

// Decodes a body: byte-order mark, else the Content-Type label, else (HTML
// only) a meta charset within the first 4096 bytes, else UTF-8. Malformed
// sequences become U+FFFD.
std::string decode_text(std::string_view body, std::optional<std::string_view> label, bool html);

// A transfer error as a clip failure with its detail.
ClipError classify_error(const Error& error);

// The error's message followed by ": " and each cause.
std::string error_chain_text(const Error& error);

}  // namespace zazuv::net
