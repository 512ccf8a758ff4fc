#pragma once
// TLS 1.3 peers for the hybrid group's tests and benchmark: OpenSSL
// contexts with our provider installed, a handshake driven in memory with
// a hook on the server's first flight, and a reader of the hello
// messages' group and key-share extensions.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zazuv::testing::tls {

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtx = std::unique_ptr<SSL_CTX, CtxFree>;

// A server with a self-signed P-256 certificate (made once per process),
// offering `groups`, for protocol versions up to `max_version` (0: any).
// Both builders install our provider first; they return null on failure.
SslCtx server_ctx(const char* groups, int max_version = 0);
SslCtx client_ctx(const char* groups);

// Writes the server's certificate and key as PEM files.
bool write_credentials(const std::string& cert_path, const std::string& key_path);

// A TLS group code point from what SSL_get_negotiated_group answers.
unsigned group_id(int nid);

struct Outcome {
  bool ok = false;
  int version = 0;
  unsigned client_group = 0;
  unsigned server_group = 0;
  int client_hellos = 0;
  std::vector<std::uint8_t> first_client_hello;  // the handshake message
  std::string error;  // OpenSSL's text on failure: the server's, then the client's
};

// Edits the bytes of a side's first flight before the other side reads them.
using Tamper = std::function<void(std::vector<std::uint8_t>&)>;
struct Tampers {
  Tamper server_flight;
  Tamper client_flight;
};

Outcome handshake(SSL_CTX* client, SSL_CTX* server, const Tampers& tamper = {});

struct KeyShare {
  unsigned group = 0;
  std::size_t length = 0;
};
struct HelloGroups {
  std::vector<unsigned> supported;  // supported_groups, in order
  std::vector<KeyShare> shares;     // key_share entries
};
HelloGroups client_hello_groups(std::span<const std::uint8_t> hello);

// Grows (delta > 0, with zero bytes) or shrinks the first key share in the
// ClientHello or ServerHello record that starts `flight`, fixing every
// enclosing length; false when no key share is found there.
bool resize_key_share(std::vector<std::uint8_t>& flight, int delta);

// Sets the first ML-KEM coefficient of the first key share in the
// ClientHello record that starts `flight` to 4095, above q.
bool spoil_client_key(std::vector<std::uint8_t>& flight);

}  // namespace zazuv::testing::tls
