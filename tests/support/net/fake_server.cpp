/*
 * Runs httplib servers on background threads, one kind answering from scripts and one forwarding
 * as a proxy. In FakeServer a pre-routing hook records the request head before the scripted
 * handler runs, and some handlers add the body afterwards through keep_body. Handlers run on the
 * server's threads, so the recorded data is kept behind a mutex and handed out as copies. Waiting
 * handlers sleep through nap(), which watches stopping_; that is how the destructor gets them to
 * finish before it joins. Routes come first, then start(), then url() or address(), which need the
 * port.
 */
#include "support/net/fake_server.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include "core/net/crypto_provider.hpp"

namespace zazuv::testing::net {
namespace {

// One slot number for the whole process, allocated on first use. FakeServer stores its own pointer
// in this slot of its SSL_CTX.
int ex_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Compares without regard to case. The cast to unsigned char is needed because std::tolower is
// undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool load_pem(SSL_CTX& ctx, const ServerCert& sc) {
  BIO* cb = BIO_new_mem_buf(sc.cert_pem.data(), static_cast<int>(sc.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(sc.key_pem.data(), static_cast<int>(sc.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take references of their own, so the local
  // ones are released below on success and failure alike. Both free functions accept null, which
  // covers PEM text that did not parse.
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// The server would compress text answers for a client that accepts it,
// and buffer stalled and slow bodies on the way. The request it serves is
// its own, non-const object; the captured copy keeps the header.
void forget_accept_encoding(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
}

}  // namespace

std::string CapturedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  // Runs before a route is chosen. The capture has to come first, since the next call erases a
  // header from the live request. Unhandled lets the normal routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    capture(req);
    forget_accept_encoding(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

FakeServer::FakeServer(const TlsOptions& opt) : tls_(true) {
  if (opt.ca == nullptr) throw std::invalid_argument("FakeServer: TlsOptions.ca is required");
  // The CA is used only for this call. The certificate and key are kept as PEM text, so the CA
  // need not outlive the server.
  const ServerCert sc = opt.ca->issue(opt.names);
  // Returning false leaves the server without a valid context, which the is_valid() check below
  // turns into an exception.
  server_ = std::make_unique<httplib::SSLServer>([this, sc, opt](SSL_CTX& ctx) {
    if (!load_pem(ctx, sc)) return false;
    // By default the fake accepts what our client offers, the hybrid
    // group first, like a server that supports it.
    const std::string groups = opt.groups.empty() ? std::string(zazuv::net::offered_groups()) : opt.groups;
    // An empty list leaves the TLS library's own choice of groups in place.
    if (!groups.empty() && SSL_CTX_set1_groups_list(&ctx, groups.c_str()) != 1) return false;
    if (opt.max_version != 0) SSL_CTX_set_max_proto_version(&ctx, opt.max_version);
    // The info callback is a static function without a user argument, so it finds its server
    // through this slot.
    SSL_CTX_set_ex_data(&ctx, ex_index(), this);
    SSL_CTX_set_info_callback(&ctx, &FakeServer::info_callback);
    return true;
  });
  if (!server_->is_valid()) throw std::runtime_error("FakeServer: the TLS context could not be set up");
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    capture(req);
    forget_accept_encoding(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

FakeServer::~FakeServer() {
  // Set before stop() and join(): handlers waiting in nap() end only when they see the flag, and
  // the join would otherwise wait for them. Without a start() there is no thread to join.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::info_callback(const SSL* ssl, int where, int) {
  // OpenSSL calls this at many points of a connection; only the end of a handshake is recorded.
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* self = static_cast<FakeServer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ex_index()));
  if (self == nullptr) return;
  int group = SSL_get_negotiated_group(const_cast<SSL*>(ssl));
  const char* name = SSL_group_to_name(const_cast<SSL*>(ssl), group);
  std::string text = name != nullptr ? name : "none";
  // Handshakes below TLS 1.3 are marked, so a test can tell them apart: "X25519" becomes "TLSv1.2
  // X25519".
  if (SSL_version(ssl) < TLS1_3_VERSION) text = std::string("TLSv1.2 ") + text;
  self->on_handshake(std::move(text));
}

void FakeServer::on_handshake(std::string group) {
  std::lock_guard lock(mutex_);
  groups_.push_back(std::move(group));
}

// Records the head only. The copy is built before the lock is taken, which keeps the locked part
// to one push_back.
void FakeServer::capture(const httplib::Request& req) {
  CapturedRequest c;
  c.method = req.method;
  c.target = req.target;
  c.path = req.path;
  for (const auto& [k, v] : req.headers) c.headers.emplace_back(k, v);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(c));
}

int FakeServer::start() {
  // Binding happens here rather than on the thread, so that the port is known, and a failure
  // thrown, before start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("FakeServer: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the loop runs would be lost, and the join would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

// Call after start(); until then port_ is 0. `path` is appended as it is and should begin with a
// slash.
std::string FakeServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Sleeps in steps of at most 10 ms and looks at stopping_ before each one. The last step is not
// shortened: 25 ms takes three steps, about 30 ms. A shorter `d`, such as 3 ms, is slept in one
// step.
bool FakeServer::nap(std::chrono::milliseconds d) const {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(10), d));
  }
  return !stopping_;
}

void FakeServer::keep_body(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  // Searches from the newest capture back and takes the first with the same method and target and
  // no body yet. If POST /a was captured twice and the newer entry already has its body, this one
  // goes to the older entry. Without a match nothing is stored.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (it->target == req.target && it->method == req.method && it->body.empty()) {
      it->body = req.body;
      return;
    }
}

void FakeServer::answer(const std::string& path, int status, std::string body, Headers headers,
                        std::string content_type) {
  // The lambda holds copies of the arguments, because it runs long after answer() has returned.
  auto handler = [=, this](const httplib::Request& req, httplib::Response& res) {
    keep_body(req);
    res.status = status;
    for (const auto& [k, v] : headers) res.set_header(k, v);
    // With the default type, even an empty body gets a Content-Type. Pass both empty to leave the
    // header out.
    if (!content_type.empty() || !body.empty()) res.set_content(body, content_type);
  };
  server_->Get(path, handler);
  server_->Post(path, handler);
}

// Registered for GET only, and the request's body is not kept.
void FakeServer::redirect(const std::string& path, int status, const std::string& location) {
  server_->Get(path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", location);
  });
}

void FakeServer::slow(const std::string& path, std::string content_type, std::uint64_t total, std::size_t piece,
                      std::chrono::milliseconds gap, bool with_length, char fill) {
  server_->Get(path, [=, this](const httplib::Request&, httplib::Response& res) {
    // httplib calls this again and again with the number of bytes sent so far. With total 10 and
    // piece 4 the offsets 0, 4 and 8 give blocks of 4, 4 and 2 bytes. The first goes out without a
    // gap. A chunked body must be ended with done(), while one with a declared length ends by its
    // count. Returning false on a stop breaks the answer off.
    auto provider = [=, this](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= total) {
        if (!with_length) sink.done();
        return true;
      }
      if (offset > 0 && gap.count() > 0 && !nap(gap)) return false;
      std::string block(std::min<std::uint64_t>(piece, total - offset), fill);
      return sink.write(block.data(), block.size());
    };
    if (with_length)
      res.set_content_provider(total, content_type, [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return provider(offset, sink);
      });
    else
      res.set_chunked_content_provider(content_type, provider);
  });
}

void FakeServer::stall(const std::string& path, std::string prefix) {
  server_->Get(path, [=, this](const httplib::Request&, httplib::Response& res) {
    // With the prefix "abc" the first call writes 3 bytes; the next comes with offset 3 and waits
    // in nap() until the server stops. An empty prefix waits from the first call on.
    res.set_chunked_content_provider("text/html", [=, this](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0 && !prefix.empty()) return sink.write(prefix.data(), prefix.size());
      while (nap(std::chrono::milliseconds(50))) {
      }
      return false;
    });
  });
}

// The handler itself blocks, so httplib has no response to send yet. The status is set only once
// the server is stopping.
void FakeServer::silent(const std::string& path) {
  auto handler = [this](const httplib::Request&, httplib::Response& res) {
    while (nap(std::chrono::milliseconds(50))) {
    }
    res.status = 503;
  };
  server_->Get(path, handler);
  server_->Post(path, handler);
}

void FakeServer::cut(const std::string& path, std::uint64_t declared, std::string sent, std::string content_type) {
  server_->Get(path, [=](const httplib::Request&, httplib::Response& res) {
    // With `declared` 100 and 40 bytes in `sent`, the first call writes the 40 and the second, at
    // offset 40, ends it 60 bytes short. Keep `declared` above the size of `sent`, or nothing is
    // cut.
    res.set_content_provider(declared, content_type, [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0 && !sent.empty()) return sink.write(sent.data(), sent.size());
      return false;  // closes the connection
    });
  });
}

void FakeServer::events(const std::string& path, std::vector<std::string> chunks, std::chrono::milliseconds gap,
                        std::string content_type) {
  auto handler = [=, this](const httplib::Request& req, httplib::Response& res) {
    keep_body(req);
    // The position is made anew for each request, so every client gets the events from the first
    // one. It counts texts, because the offset httplib passes counts bytes. It sits behind a
    // shared_ptr since the lambda's own captures are const.
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(content_type, [=, this](std::size_t, httplib::DataSink& sink) {
      if (*next >= chunks.size()) {
        sink.done();
        return true;
      }
      if (*next > 0 && gap.count() > 0 && !nap(gap)) return false;
      const std::string& c = chunks[(*next)++];
      return sink.write(c.data(), c.size());
    });
  };
  server_->Get(path, handler);
  server_->Post(path, handler);
}

std::vector<CapturedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeServer::negotiated_groups() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

LoopbackProxy::LoopbackProxy() {
  // Forwards one request: takes the absolute target apart, looks up the host, repeats the request
  // to the loopback port and copies the answer back.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      // Noted before any check, so refused targets show up in targets() too.
      targets_.push_back(req.target);
    }
    // Absolute form: http://host[:port]/path?query
    std::string_view t = req.target;
    if (!t.starts_with("http://")) {
      res.status = 400;
      return;
    }
    t.remove_prefix(7);
    auto slash = t.find('/');
    std::string authority(t.substr(0, slash));
    std::string rest = slash == std::string_view::npos ? "/" : std::string(t.substr(slash));
    std::string host = authority.substr(0, authority.find(':'));
    int port = 0;
    {
      std::lock_guard lock(mutex_);
      // The loop runs to the end, so the last mapping of a host wins and a later map() replaces an
      // earlier one. Port 0 stands for an unknown host. The lock is released before the upstream
      // call, so a slow server does not hold up other requests.
      for (const auto& [name, p] : routes_)
        if (iequal(name, host)) port = p;
    }
    if (port == 0) {
      res.status = 502;
      res.set_content("unknown host " + host, "text/plain");
      return;
    }
    httplib::Client upstream("127.0.0.1", port);
    httplib::Headers headers;
    // Content-Length is left to the client, which sends the body anew, and the address and port
    // entries are ones httplib itself adds to a received request. Host is passed on, so the server
    // behind still sees the public name.
    for (const auto& [k, v] : req.headers)
      if (!iequal(k, "proxy-connection") && !iequal(k, "content-length") && !iequal(k, "remote_addr") &&
          !iequal(k, "remote_port") && !iequal(k, "local_addr") && !iequal(k, "local_port"))
        headers.emplace(k, v);
    auto r = req.method == "POST"
                 ? upstream.Post(rest, headers, req.body, req.get_header_value("Content-Type"))
                 : upstream.Get(rest, headers);
    if (!r) {
      res.status = 502;
      return;
    }
    res.status = r->status;
    // The body is now whole in memory, so the headers that describe the upstream connection and
    // framing are dropped and this server writes its own.
    for (const auto& [k, v] : r->headers)
      if (!iequal(k, "content-length") && !iequal(k, "transfer-encoding") && !iequal(k, "connection") &&
          !iequal(k, "keep-alive"))
        res.set_header(k, v);
    // Assigned directly because Content-Type has already come over with the headers.
    res.body = r->body;
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
}

LoopbackProxy::~LoopbackProxy() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackProxy::map(const std::string& host, int port) {
  std::lock_guard lock(mutex_);
  routes_.emplace_back(host, port);
}

// Waits for the loop as FakeServer::start does, so that a destructor that follows at once does not
// lose its stop().
int LoopbackProxy::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("LoopbackProxy: no port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

std::string LoopbackProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LoopbackProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

}  // namespace zazuv::testing::net
