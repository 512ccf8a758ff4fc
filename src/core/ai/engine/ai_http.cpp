/*
 * Runs each AI request on a thread of its own and hands the response to the caller through a
 * queue. send_request_with fills in a net::Transfer, creates the shared Channel and gives both to
 * Workers; work then pushes one head, the body chunks and an end or a failure. The caller must
 * call await_head before next_chunk or read_body_capped, since only it accepts the head. Dropping
 * the AiStream raises the stop flag that the transfer watches. The rest of the code encodes and
 * decodes form and query text.
 */
#include "core/ai/engine/ai_http.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/json/writer.hpp"
#include "core/ai/settings.hpp"
#include "core/net/crypto_provider.hpp"
#include "core/net/service_settings.hpp"

namespace zazuv {

std::string AiRequest::body_text() const {
  if (auto* v = std::get_if<json::Value>(&body)) return json::write(*v);
  if (auto* f = std::get_if<Form>(&body)) return http::form_body(*f);
  return {};
}

// An empty result means no body was set; send_request_with relies on that to decide whether to
// send one. A Form without pairs still has a content type.
std::string_view AiRequest::content_type() const {
  if (std::holds_alternative<json::Value>(body)) return "application/json";
  if (std::holds_alternative<Form>(body)) return "application/x-www-form-urlencoded";
  return {};
}

namespace http {

// The kind tells which fields hold data: status and headers for head, bytes for chunk, failure for
// failed, none of them for end.
struct AiStream::Message {
  enum class Kind : std::uint8_t { head, chunk, end, failed };
  Kind kind = Kind::end;
  long status = 0;
  std::vector<net::Header> headers;
  std::string bytes;
  AiFailure failure;
};

// Held by shared_ptr from both sides, so either may finish first. Each side announces its leaving
// with its own flag under the mutex.
struct Channel {
  std::mutex mutex;  // guards the members below
  std::condition_variable ready;
  std::deque<AiStream::Message> queue;
  bool receiver_gone = false;
  bool sender_gone = false;
  // Set when the receiver goes, so that the transfer stops at once.
  net::CancelFlag stop = std::make_shared<std::atomic<bool>>(false);

  // False when nobody listens any more.
  bool send(AiStream::Message m) {
    std::lock_guard lock(mutex);
    // Without this check the queue would go on filling after the stream has let go of it.
    if (receiver_gone) return false;
    queue.push_back(std::move(m));
    ready.notify_one();
    return true;
  }
};

namespace {

using Message = AiStream::Message;

Message failed(AiFailure f) {
  Message m;
  m.kind = Message::Kind::failed;
  m.failure = std::move(f);
  return m;
}

// Used while no response head has arrived; after_head_failure takes over from then on, when a
// broken exchange means a lost connection.
AiFailure before_head_failure(const net::Error& e) {
  switch (e.kind) {
    case net::ErrorKind::timeout: return ai_failure(AiFailureKind::timeout);
    case net::ErrorKind::connect:
    case net::ErrorKind::resolve: return ai_failure(AiFailureKind::network, "no connection");
    default: return ai_failure(AiFailureKind::network, "request failed");
  }
}

AiFailure after_head_failure(const net::Error& e) {
  if (e.kind == net::ErrorKind::timeout) return ai_failure(AiFailureKind::timeout);
  return ai_failure(AiFailureKind::network, "connection lost");
}

// The request workers, owned: each is joined once it has ended (when the
// next one starts) or at exit, after its transfer was told to stop. The
// network settings are made first, so that they outlive the workers.
class Workers {
 public:
  static Workers& get() {
    static Workers* instance = [] {
      (void)net::service_settings();
      // OpenSSL set up first, so that its clean-up at exit comes after the
      // workers' join: a transfer thread still ending then lets go of its
      // OpenSSL thread state (the error queue) before OpenSSL's own keys go.
      (void)net::install_crypto_provider();
      static Workers w;
      return &w;
    }();
    return *instance;
  }

  void start(net::CancelFlag stop, std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t;
    try {
      // The job is captured by copy, so the handler below still has one to run if the thread
      // cannot be created.
      t = std::thread([job, done] {
        job();
        // Set as the last act of the thread, so a join that follows a true flag has next to
        // nothing to wait for.
        done->store(true);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the transfer runs here, and the stream, whose
      // queue has no bound, reads what it left.
      job();
      return;
    }
    std::lock_guard lock(mutex_);
    reap();
    running_.push_back({std::move(t), std::move(done), std::move(stop)});
  }

  ~Workers() {
    std::lock_guard lock(mutex_);
    // All transfers are told to stop before the first join, so they wind down side by side and not
    // one after another.
    for (auto& w : running_) w.stop->store(true);
    for (auto& w : running_)
      if (w.thread.joinable()) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    net::CancelFlag stop;
  };

  // Needs mutex_ held. Workers that are still running are left alone, so starting a request never
  // waits for another one's transfer.
  void reap() {
    std::erase_if(running_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  }

  std::mutex mutex_;  // guards running_
  std::list<Worker> running_;
};

// The body of a worker. The callbacks capture locals by reference, which holds because
// net::perform is called from this same frame. Their false return reports that the stream is gone.
void work(std::shared_ptr<Channel> channel, net::Transfer transfer) {
  bool head_sent = false;
  bool receiver_alive = true;
  transfer.on_head = [&](const net::ResponseHead& head) {
    Message m;
    m.kind = Message::Kind::head;
    m.status = head.status;
    m.headers = head.headers;
    head_sent = true;
    receiver_alive = channel->send(std::move(m));
    return receiver_alive;
  };
  transfer.on_chunk = [&](std::string_view piece) {
    Message m;
    m.kind = Message::Kind::chunk;
    // The piece is only a view, so its bytes are copied before they go to the other thread.
    m.bytes.assign(piece);
    receiver_alive = channel->send(std::move(m));
    return receiver_alive;
  };
  auto result = net::perform(std::move(transfer));
  // A stopped or cancelled transfer sends no message; the flag set below is then all that the
  // stream could see.
  if (receiver_alive) {
    if (result) {
      Message end;
      end.kind = Message::Kind::end;
      channel->send(std::move(end));
    } else if (result.error().kind != net::ErrorKind::stopped &&
               result.error().kind != net::ErrorKind::cancelled) {
      channel->send(failed(head_sent ? after_head_failure(result.error()) : before_head_failure(result.error())));
    }
  }
  std::lock_guard lock(channel->mutex);
  // Set after the last message, on success and failure alike. Without it a stream with an empty
  // queue would sit there until one of its deadlines passed.
  channel->sender_gone = true;
  channel->ready.notify_one();
}

}  // namespace

AiStream::AiStream(std::shared_ptr<Channel> channel, milliseconds first_byte, milliseconds total,
                   milliseconds idle, milliseconds slice)
    : channel_(std::move(channel)),
      start_(std::chrono::steady_clock::now()),
      last_(start_),
      first_byte_(first_byte),
      total_(total),
      idle_(idle),
      slice_(slice) {}

AiStream::AiStream(AiStream&& o) noexcept = default;

// The old request has to be released first. A defaulted assignment would drop the channel without
// setting receiver_gone or stop, and that transfer would run on with nobody reading it.
AiStream& AiStream::operator=(AiStream&& o) noexcept {
  if (this != &o) {
    release();
    channel_ = std::move(o.channel_);
    start_ = o.start_;
    last_ = o.last_;
    first_byte_ = o.first_byte_;
    total_ = o.total_;
    idle_ = o.idle_;
    slice_ = o.slice_;
    status_ = o.status_;
    head_ = o.head_;
    headers_ = std::move(o.headers_);
    done_ = o.done_;
  }
  return *this;
}

AiStream::~AiStream() { release(); }

// Does nothing on a moved-from or already released stream. The flag and the emptied queue make
// further sends fail, while stop reaches a transfer that is waiting on the network and not
// sending.
void AiStream::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->queue.clear();
  }
  channel_->stop->store(true);
  channel_.reset();
}

// Takes the next message, or fails on cancel, on a deadline or when the worker has left. The
// stream must still own its channel. A failure does not release the channel, so the transfer goes
// on until the stream is dropped.
AiExpected<AiStream::Message> AiStream::receive(const CancelFlag& cancel) {
  using clock = std::chrono::steady_clock;
  for (;;) {
    if (cancel.is_set()) return std::unexpected(ai_failure(AiFailureKind::cancelled));
    auto now = clock::now();
    if (!head_) {
      // Before the head the shorter limit wins: with a first-byte limit of 60 s and a total of 30
      // s, the wait ends after 30 s.
      if (now - start_ >= std::min(first_byte_, total_)) return std::unexpected(ai_failure(AiFailureKind::timeout));
    } else if (now - start_ >= total_ || now - last_ >= idle_) {
      return std::unexpected(ai_failure(AiFailureKind::timeout));
    }
    std::unique_lock lock(channel_->mutex);
    // The wait lasts one slice at most, so that the loop gets back to the cancel flag and the
    // deadlines even when nothing arrives.
    channel_->ready.wait_for(lock, slice_, [&] { return !channel_->queue.empty() || channel_->sender_gone; });
    if (!channel_->queue.empty()) {
      Message m = std::move(channel_->queue.front());
      channel_->queue.pop_front();
      // The idle time runs from the moment a message is taken, so time the caller spends between
      // two calls counts too.
      last_ = clock::now();
      return m;
    }
    // Looked at only once the queue is empty, so messages sent before the worker left are still
    // delivered.
    if (channel_->sender_gone) return std::unexpected(ai_failure(AiFailureKind::network, "connection lost"));
  }
}

AiHttp new_clients(ProviderEndpoints endpoints, AiTimings timings, bool two_clients) {
  return AiHttp{std::move(endpoints), timings, two_clients};
}

// With the same value for both, the idle limit cannot run out before the overall one, so `limit`
// works as a cap on the whole request.
AiStream send_request(const AiHttp& http, AiRequest request, milliseconds limit) {
  return send_request_with(http, std::move(request), http.timings.first_byte, limit, limit);
}

AiStream send_request_with(const AiHttp& http, AiRequest request, milliseconds first_byte, milliseconds total,
                           milliseconds idle) {
  auto channel = std::make_shared<Channel>();
  net::Transfer t;
  t.request.method = request.method == AiRequest::Method::post ? "POST" : "GET";
  t.request.url = request.url;
  t.request.headers = request.headers;
  auto type = request.content_type();
  if (!type.empty()) {
    t.request.headers.push_back({"content-type", std::string(type)});
    t.request.body = request.body_text();
  } else if (t.request.method == "POST") {
    // A POST without content gets an empty body, not an absent one.
    t.request.body = std::string();
  }
  t.limits.connect = http.timings.connect;
  // The transfer itself knows only the connect and overall limits; the first-byte and idle limits
  // are kept by AiStream::receive.
  t.limits.total = total;
  t.limits.chunk_size = kChunkSize;
  // Local addresses go direct even when the proxied client is in use.
  t.proxy = (!http.two_clients || settings::is_local_url(request.url)) ? net::ProxyMode::none : net::ProxyMode::system;
  t.user_agent = std::string(kUserAgent);
  // A redirect reaches the caller as an ordinary 3xx status, which classify_error turns into
  // endpoint_not_found for a custom endpoint.
  t.redirects.follow = false;
  t.cancel = channel->stop;
  AiStream stream(channel, first_byte, total, idle, http.timings.slice);
  auto stop = channel->stop;
  // The lambda is mutable so that the transfer can be moved out of it, which means it may run only
  // once.
  Workers::get().start(std::move(stop), [channel, t = std::move(t)]() mutable { work(channel, std::move(t)); });
  return stream;
}

// Succeeds for every HTTP status, so the caller has to look at status() itself. A chunk or an end
// in place of the head is bad_response.
AiResult await_head(AiStream& stream, const CancelFlag& cancel) {
  auto m = stream.receive(cancel);
  if (!m) return std::unexpected(m.error());
  switch (m->kind) {
    case AiStream::Message::Kind::head:
      // From here on receive applies the overall and idle limits and no longer the first-byte
      // limit.
      stream.head_ = true;
      stream.status_ = m->status;
      stream.headers_ = std::move(m->headers);
      return {};
    case AiStream::Message::Kind::failed: return std::unexpected(m->failure);
    default: return std::unexpected(ai_failure(AiFailureKind::bad_response));
  }
}

AiExpected<std::optional<std::string>> next_chunk(AiStream& stream, const CancelFlag& cancel) {
  // Asking again after the end gives none again; without this, receive would find the worker gone
  // and report a lost connection.
  if (stream.done_) return std::optional<std::string>();
  auto m = stream.receive(cancel);
  if (!m) return std::unexpected(m.error());
  switch (m->kind) {
    case AiStream::Message::Kind::chunk: return std::optional<std::string>(std::move(m->bytes));
    case AiStream::Message::Kind::end: stream.done_ = true; return std::optional<std::string>();
    case AiStream::Message::Kind::failed: return std::unexpected(m->failure);
    case AiStream::Message::Kind::head: break;
  }
  return std::unexpected(ai_failure(AiFailureKind::bad_response));
}

std::optional<std::string_view> header(const AiStream& stream, std::string_view name) {
  return net::find_header(stream.headers(), name);
}

// Exactly `cap` bytes are accepted. The size is checked after appending, so the buffer may briefly
// exceed the cap by up to one piece. On failure the part already read is discarded.
AiExpected<std::string> read_body_capped(AiStream& stream, const CancelFlag& cancel, std::size_t cap) {
  std::string body;
  for (;;) {
    auto piece = next_chunk(stream, cancel);
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return body;
    body += **piece;
    if (body.size() > cap) return std::unexpected(ai_failure(AiFailureKind::bad_response, std::string(kTooLarge)));
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned, since a negative char would give a negative index into kHex.
  // The byte 0xC3 gives 12 and 3, so "%C3".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Names and values are encoded before joining, so separators inside them cannot split a pair: "a
// b" with "c&d" gives "a%20b=c%26d".
std::string form_body(const AiRequest::Form& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte sets the sequence length; 0 marks a byte that cannot start one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d >> 6) != 2) ok = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && len > 1) {
      // The smallest code point for each length, to refuse overlong forms: C0 80 decodes to 0,
      // which is below 0x80.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skip the lead byte and any continuation bytes that belonged to it.
      ++i;
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) >> 6) == 2 && c >= 0xC0) ++i;
    }
  }
  return out;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      raw += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      raw += c;
    }
  }
  // Checked only when all escapes are undone, because one character may be spread over several of
  // them, as in "%E2%82%AC".
  return valid_utf8(raw);
}

// Splits before decoding, so "%26" inside a value does not end it. "a=1&&b&c=x=y" gives (a, 1),
// (b, empty) and (c, x=y); repeated names are all kept, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(percent_decode(piece), std::string());
    else
      out.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
  }
  return out;
}

}  // namespace http
}  // namespace zazuv
