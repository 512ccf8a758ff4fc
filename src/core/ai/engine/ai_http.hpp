#pragma once
// The HTTP layer of every AI call (model requests, model and host lists,
// sign-in token calls). Each request runs on a worker thread of its own
// that performs one blocking exchange and hands the response head and the
// body pieces back over a channel; the caller reads them in short slices,
// watching its cancel flag and three deadlines, so a stalled server or a
// cancel is noticed within one slice and no request can hang its caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "core/ai/engine/cancel_flag.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/endpoints.hpp"
#include "core/net/http.hpp"

namespace zazuv {

using std::chrono::milliseconds;

// The nine time limits, in their fixed order.
struct AiTimings {
  milliseconds connect{10'000};       // connection set-up
  milliseconds first_byte{60'000};    // to the head; also lists and details overall and idle
  milliseconds cloud_total{900'000};  // cloud model requests overall; sign-in token calls
  milliseconds cloud_idle{150'000};   // cloud model requests between pieces
  milliseconds local_total{1'800'000};
  milliseconds local_wait{300'000};   // local first byte and idle
  milliseconds signin_wait{300'000};  // the browser's redirect
  milliseconds retry_max{20'000};     // longest Retry-After wait accepted
  milliseconds slice{20};             // one wait on the channel
};

// The two clients: proxied (the system's proxy settings) and direct.
struct AiHttp {
  ProviderEndpoints endpoints;
  AiTimings timings;
  bool two_clients = true;
};

using AiResult = std::expected<void, AiFailure>;
template <class T>
using AiExpected = std::expected<T, AiFailure>;

struct AiRequest {
  enum class Method : std::uint8_t { get, post };
  using Form = std::vector<std::pair<std::string, std::string>>;
  std::string url;
  Method method = Method::get;
  std::vector<net::Header> headers;  // sent in this order
  std::variant<std::monostate, json::Value, Form> body;

  // The bytes sent as the body, and its content type (empty for none).
  std::string body_text() const;
  std::string_view content_type() const;
};

namespace http {

struct Channel;  // shared by the worker and the stream

// The caller's side of one running request. Dropping it ends the worker.
class AiStream {
 public:
  AiStream(std::shared_ptr<Channel> channel, milliseconds first_byte, milliseconds total, milliseconds idle,
           milliseconds slice);
  AiStream(AiStream&&) noexcept;
  AiStream& operator=(AiStream&&) noexcept;
  AiStream(const AiStream&) = delete;
  AiStream& operator=(const AiStream&) = delete;
  ~AiStream();

  long status() const { return status_; }
  const std::vector<net::Header>& headers() const { return headers_; }

  struct Message;  // what the worker sends

 private:
  friend AiResult await_head(AiStream&, const CancelFlag&);
  friend AiExpected<std::optional<std::string>> next_chunk(AiStream&, const CancelFlag&);
  AiExpected<Message> receive(const CancelFlag& cancel);
  void release();

  std::shared_ptr<Channel> channel_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  milliseconds first_byte_, total_, idle_, slice_;
  long status_ = 0;
  bool head_ = false;
  std::vector<net::Header> headers_;
  bool done_ = false;
};

AiHttp new_clients(ProviderEndpoints endpoints, AiTimings timings, bool two_clients);

// Starts the request on a new worker; `limit` is the overall and the idle
// limit, the first-byte limit is timings.first_byte.
AiStream send_request(const AiHttp& http, AiRequest request, milliseconds limit);
// The same with the three limits of a model request.
AiStream send_request_with(const AiHttp& http, AiRequest request, milliseconds first_byte,
                           milliseconds total, milliseconds idle);

AiResult await_head(AiStream& stream, const CancelFlag& cancel);
// The next body piece (at most 16,384 bytes), none at the end, or a failure.
AiExpected<std::optional<std::string>> next_chunk(AiStream& stream, const CancelFlag& cancel);
std::optional<std::string_view> header(const AiStream& stream, std::string_view name);
// The rest of the body; more than `cap` bytes is bad_response "the answer is too large".
AiExpected<std::string> read_body_capped(AiStream& stream, const CancelFlag& cancel, std::size_t cap);

inline constexpr std::string_view kTooLarge = "the answer is too large";
inline constexpr std::size_t kChunkSize = 16'384;

std::string percent_encode(std::string_view text);
std::string form_body(const AiRequest::Form& pairs);
std::string percent_decode(std::string_view text);
// A query string split at "&" and "=", both parts decoded.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

inline constexpr std::string_view kUserAgent = "zazuv/0.1.0-beta.1";

}  // namespace http
}  // namespace zazuv
