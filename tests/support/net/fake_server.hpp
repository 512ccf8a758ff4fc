#pragma once
// Fake HTTP and HTTPS servers for tests, on 127.0.0.1 and a port of the
// system's choosing: scripted statuses and headers, slow, stalled and cut
// bodies, server-sent events, and every request captured. Register the
// answers, then start(); the destructor stops the server and joins its
// thread (slow answers notice the stop within 10 ms). The server never
// compresses an answer by itself: a compressed body is one a test made (see
// codings.hpp) and named in its Content-Encoding header.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/net/test_ca.hpp"

namespace zazuv::testing::net {

// Captured when the request's head arrives; the body is added when one of
// the scripted answers below reads it (a handler of a test's own can call
// keep_body). Header order is not kept: the server holds them in a map.
struct CapturedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of this name (case ignored), or empty.
  std::string header(std::string_view name) const;
};

struct TlsOptions {
  const TestCa* ca = nullptr;  // signs the server certificate
  std::vector<std::string> names = {"IP:127.0.0.1", "DNS:localhost"};
  std::string groups;          // SSL_CTX_set1_groups_list; empty: the groups our client offers
  int max_version = 0;         // e.g. TLS1_2_VERSION; 0 for the newest
};

class FakeServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  FakeServer();                            // plain HTTP
  explicit FakeServer(const TlsOptions&);  // HTTPS
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Binds and starts serving; gives the port.
  int start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://..." followed by `path`.
  std::string url(std::string_view path = "/") const;
  // For answers of a test's own; register before start().
  httplib::Server& server() { return *server_; }

  // A fixed answer to GET and POST of `path`.
  void answer(const std::string& path, int status, std::string body = {}, Headers headers = {},
              std::string content_type = "text/plain");
  void redirect(const std::string& path, int status, const std::string& location);
  // `total` bytes of `fill` in pieces of `piece` bytes, `gap` apart, sent
  // chunked (no Content-Length) unless `with_length`.
  void slow(const std::string& path, std::string content_type, std::uint64_t total, std::size_t piece,
            std::chrono::milliseconds gap, bool with_length = false, char fill = 'x');
  // Sends the head (and `prefix` of the body), then nothing until stopped.
  void stall(const std::string& path, std::string prefix = {});
  // Reads the request and never answers, not even with a head, until stopped.
  void silent(const std::string& path);
  // Declares Content-Length `declared`, sends `sent`, closes the connection.
  void cut(const std::string& path, std::uint64_t declared, std::string sent,
           std::string content_type = "text/html");
  // Server-sent events: each text goes out as one chunk, `gap` apart.
  void events(const std::string& path, std::vector<std::string> chunks, std::chrono::milliseconds gap,
              std::string content_type = "text/event-stream");

  std::vector<CapturedRequest> requests() const;
  // Adds the body of `req` to its captured request.
  void keep_body(const httplib::Request& req);
  // The key-exchange group of each completed TLS handshake ("X25519", ...).
  std::vector<std::string> negotiated_groups() const;
  bool stopping() const { return stopping_.load(); }
  // Sleeps `d` in small steps; false when the server is stopping.
  bool nap(std::chrono::milliseconds d) const;

 private:
  void capture(const httplib::Request& req);
  void on_handshake(std::string group);
  static void info_callback(const SSL* ssl, int where, int ret);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards requests_ and groups_
  std::vector<CapturedRequest> requests_;
  std::vector<std::string> groups_;
};

// A forward HTTP proxy on 127.0.0.1 that sends requests for the host names
// it knows to a loopback server, so that tests reach "public" names.
class LoopbackProxy {
 public:
  LoopbackProxy();
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  // Requests for http://`host`[:any]/... go to 127.0.0.1:`port`.
  void map(const std::string& host, int port);
  int start();
  // "http://127.0.0.1:PORT", for http_proxy.
  std::string address() const;
  // The request targets seen, in absolute form ("http://public.example/a").
  std::vector<std::string> targets() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;  // guards routes_ and targets_
  std::vector<std::pair<std::string, int>> routes_;
  std::vector<std::string> targets_;
};

}  // namespace zazuv::testing::net
