/*
 * Builds TLS contexts that use our provider and runs a client and a server against each other in
 * one thread, without sockets. The handshake carries the bytes between memory BIOs by hand, which
 * gives the tamper hooks a place to edit a flight, and a message callback records the client's
 * hellos in the outcome. The remaining helpers work on raw hello bytes: they step over the
 * variable-length fields to the extensions, then read the groups and shares or alter the first
 * share. Server contexts and the PEM files share one key and certificate, made on first use.
 */
#include "core/tls_pq/tls_peers.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <optional>

#include "core/tls_pq/provider.hpp"

namespace zazuv::testing::tls {

namespace {

// A P-256 key and its self-signed certificate, kept until the process ends; contexts take their
// own references.
struct Credentials {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Credentials() {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate, so adding an entry edits the subject in place. Using
    // it as the issuer as well makes the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());
  }
};

// The first call builds them and later calls return the same object, so files from
// write_credentials match the server contexts of this process.
const Credentials& credentials() {
  static const Credentials c;
  return c;
}

// Takes the errors off this thread's queue, oldest first, and joins them with "; ". As the queue
// is left empty, a second call reports just what came after the first; handshake relies on this to
// tell the server's errors from the client's.
std::string openssl_text() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> buf{};
    ERR_error_string_n(code, buf.data(), buf.size());
    if (!out.empty()) out += "; ";
    out += buf.data();
  }
  return out;
}

// OpenSSL calls this for protocol messages in both directions; those that were sent have write_p
// set. For a handshake message `buf` starts at the type byte, without a record header, which is
// the form client_hello_groups reads.
void count_hellos(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*, void* arg) {
  if (!write_p || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  if (bytes[0] != SSL3_MT_CLIENT_HELLO) return;
  auto* out = static_cast<Outcome*>(arg);
  // A retry request makes the client send a second hello: it is counted, but the bytes kept are
  // those of the first.
  if (out->client_hellos++ == 0) out->first_client_hello.assign(bytes, bytes + len);
}

// Empties a memory BIO. An empty one answers -1, as set up in handshake, and that ends the loop.
std::vector<std::uint8_t> drain(BIO* bio) {
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 4096> buf{};
  int n;
  while ((n = BIO_read(bio, buf.data(), static_cast<int>(buf.size()))) > 0) {
    out.insert(out.end(), buf.data(), buf.data() + n);
  }
  return out;
}

// Waiting for the peer's bytes is normal between rounds; another error ends the handshake.
// SSL_get_error looks at the error queue, so this must run before openssl_text empties it.
bool stuck(SSL* ssl, int rc) {
  int err = SSL_get_error(ssl, rc);
  return err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
}

// Big-endian: 0x00 0x1D gives 29. The caller makes sure that both bytes exist.
unsigned u16(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); }

// Walks the extensions block starting at `at` (its two-byte length) and
// calls `visit(type, data offset, data length)`.
template <typename F>
void each_extension(std::span<const std::uint8_t> b, std::size_t at, F visit) {
  if (at + 2 > b.size()) return;
  // The declared length is cut to the buffer, and an extension that would run past this end stops
  // the walk. One with 4 bytes of data moves `p` by 8.
  std::size_t end = std::min(b.size(), at + 2 + u16(b, at));
  for (std::size_t p = at + 2; p + 4 <= end;) {
    unsigned type = u16(b, p);
    std::size_t len = u16(b, p + 2);
    if (p + 4 + len > end) return;
    visit(type, p + 4, len);
    p += 4 + len;
  }
}

}  // namespace

// The provider comes first, because the group list is refused if it names a group that OpenSSL
// does not know yet.
SslCtx server_ctx(const char* groups, int max_version) {
  if (!tls_pq::build_provider()) return nullptr;
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), credentials().cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), credentials().key) != 1 || SSL_CTX_set1_groups_list(ctx.get(), groups) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), max_version) != 1) {
    return nullptr;
  }
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  // Without tickets a TLS 1.3 server sends no session messages after its handshake.
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  return ctx;
}

SslCtx client_ctx(const char* groups) {
  if (!tls_pq::build_provider()) return nullptr;
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set1_groups_list(ctx.get(), groups) != 1) return nullptr;
  // The certificate is self-signed, so the client does not verify it.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

// The key is written unencrypted, with no cipher or passphrase. Freeing the BIOs on return flushes
// and closes the files.
bool write_credentials(const std::string& cert_path, const std::string& key_path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert(BIO_new_file(cert_path.c_str(), "w"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new_file(key_path.c_str(), "w"), BIO_free);
  return cert && key && PEM_write_bio_X509(cert.get(), credentials().cert) == 1 &&
         PEM_write_bio_PrivateKey(key.get(), credentials().key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

unsigned group_id(int nid) {
  // For a group without a NID, OpenSSL answers the code point with this marker bit set, so the low
  // 16 bits are the group: 0x10011EC gives 0x11EC.
  if ((nid & TLSEXT_nid_unknown) != 0) return static_cast<unsigned>(nid & 0xFFFF);
  switch (nid) {
    case NID_X25519: return 0x001D;
    case NID_X9_62_prime256v1: return 0x0017;
    case NID_secp384r1: return 0x0018;
    default: return 0;
  }
}

// Alternates client and server, moving what one wrote into the other's input after each turn. A
// side that has finished is not driven again, but its output is still carried over, since the
// server needs the client's last message to finish.
Outcome handshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx, const Tampers& tamper) {
  Outcome out;
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(client_ctx), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(server_ctx), SSL_free);
  BIO* c_in = BIO_new(BIO_s_mem());
  BIO* c_out = BIO_new(BIO_s_mem());
  BIO* s_in = BIO_new(BIO_s_mem());
  BIO* s_out = BIO_new(BIO_s_mem());
  // An empty BIO must mean "try again later"; read as end of file, it would fail the handshake in
  // the first round.
  for (BIO* b : {c_in, c_out, s_in, s_out}) BIO_set_mem_eof_return(b, -1);
  // SSL_set_bio hands the BIOs to the SSL objects, so the raw pointers below are good for as long
  // as `client` and `server` live.
  SSL_set_bio(client.get(), c_in, c_out);
  SSL_set_bio(server.get(), s_in, s_out);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  SSL_set_msg_callback(client.get(), count_hellos);
  SSL_set_msg_callback_arg(client.get(), &out);

  bool client_done = false, server_done = false, client_tampered = false, server_tampered = false;
  // The limit ends a handshake in which both sides wait for each other without an error.
  for (int round = 0; round < 16 && !(client_done && server_done); ++round) {
    if (!client_done) {
      int rc = SSL_do_handshake(client.get());
      client_done = rc == 1;
      if (!client_done && stuck(client.get(), rc)) break;
    }
    auto to_server = drain(c_out);
    // The hook runs once, on the first output that is not empty, and may change its length.
    if (tamper.client_flight && !client_tampered && !to_server.empty()) {
      tamper.client_flight(to_server);
      client_tampered = true;
    }
    BIO_write(s_in, to_server.data(), static_cast<int>(to_server.size()));
    if (!server_done) {
      int rc = SSL_do_handshake(server.get());
      server_done = rc == 1;
      if (!server_done && stuck(server.get(), rc)) {
        // The client reads the server's alert (and clears the queue first).
        out.error = openssl_text();
        auto alert = drain(s_out);
        BIO_write(c_in, alert.data(), static_cast<int>(alert.size()));
        // The result is not needed: reading the alert puts the client's error on the queue, and it
        // is collected after the loop.
        SSL_do_handshake(client.get());
        break;
      }
    }
    auto to_client = drain(s_out);
    if (tamper.server_flight && !server_tampered && !to_client.empty()) {
      tamper.server_flight(to_client);
      server_tampered = true;
    }
    BIO_write(c_in, to_client.data(), static_cast<int>(to_client.size()));
  }
  out.ok = client_done && server_done;
  if (!out.ok) {
    std::string more = openssl_text();
    // The separator goes in only when both texts exist: "a" and "b" become "a; b", and one text
    // alone stays as it is.
    out.error += out.error.empty() || more.empty() ? more : "; " + more;
  }
  out.version = SSL_version(client.get());
  out.client_group = group_id(SSL_get_negotiated_group(client.get()));
  out.server_group = group_id(SSL_get_negotiated_group(server.get()));
  // Errors left on the queue would be taken for those of the next handshake.
  ERR_clear_error();
  return out;
}

HelloGroups client_hello_groups(std::span<const std::uint8_t> hello) {
  HelloGroups out;
  // type(1) length(3) version(2) random(32), then the session id, the
  // cipher suites and the compression methods.
  std::size_t p = 4 + 2 + 32;
  // Offset 38 holds the session id's length. With a 32-byte id, `p` moves to 71, the length of the
  // cipher suites. A hello cut short here gives empty lists.
  if (p >= hello.size()) return out;
  p += 1 + hello[p];
  if (p + 2 > hello.size()) return out;
  p += 2 + u16(hello, p);
  if (p >= hello.size()) return out;
  p += 1 + hello[p];
  each_extension(hello, p, [&](unsigned type, std::size_t at, std::size_t len) {
    if (type == 10 && len >= 2) {  // supported_groups
      // Two limits apply, the list's own length and the extension's, so a list that claims too
      // much ends with the extension.
      for (std::size_t i = at + 2; i + 2 <= at + 2 + u16(hello, at) && i + 2 <= at + len; i += 2) {
        out.supported.push_back(u16(hello, i));
      }
    } else if (type == 51 && len >= 2) {  // key_share
      // An entry is group(2), length(2) and the key; the key is skipped and its declared length
      // recorded.
      for (std::size_t i = at + 2; i + 4 <= at + len;) {
        std::size_t n = u16(hello, i + 2);
        out.shares.push_back({u16(hello, i), n});
        i += 4 + n;
      }
    }
  });
  return out;
}

namespace {

// Where the first key share of the hello record at the start of `flight` is.
struct ShareAt {
  std::size_t ext_block = 0;  // the extensions' two-byte length
  std::size_t ext = 0;        // the key_share extension's data
  std::size_t share = 0;      // the share's bytes
  std::size_t length = 0;     // and their number
  bool client = false;
};

// Finds the offsets that the two editing functions need, in a flight that begins with a handshake
// record holding a ClientHello or a ServerHello. Other input, or a share that runs past the
// buffer, gives nullopt.
std::optional<ShareAt> find_share(const std::vector<std::uint8_t>& b) {
  // record header(5), then type(1) length(3) version(2) random(32), the
  // session id, the cipher suites (client) or suite (server), the
  // compression methods (client) or method (server), the extensions.
  if (b.size() < 5 + 4 + 2 + 32 + 1 || b[0] != SSL3_RT_HANDSHAKE) return std::nullopt;
  ShareAt at;
  at.client = b[5] == SSL3_MT_CLIENT_HELLO;
  if (!at.client && b[5] != SSL3_MT_SERVER_HELLO) return std::nullopt;
  std::size_t p = 5 + 4 + 2 + 32;
  p += 1 + b[p];
  if (p + 3 > b.size()) return std::nullopt;
  if (at.client) {
    p += 2 + u16(b, p);
    if (p >= b.size()) return std::nullopt;
    p += 1 + b[p];
  } else {
    p += 2 + 1;
  }
  at.ext_block = p;
  each_extension(b, p, [&](unsigned type, std::size_t data, std::size_t len) {
    std::size_t first = at.client ? data + 2 : data;  // a client lists its shares
    // The first entry needs its group and length inside the extension. A retry request's key_share
    // holds just a two-byte group, so it does not count as a share.
    if (type == 51 && at.share == 0 && first + 4 <= data + len) {
      at.ext = data;
      at.share = first + 4;
      at.length = u16(b, first + 2);
    }
  });
  if (at.share == 0 || at.share + at.length > b.size()) return std::nullopt;
  return at;
}

// Adds to a big-endian number of `width` bytes in place: 0x00 0xFF plus 2 becomes 0x01 0x01. The
// bytes are written back from the last to the first, and a carry beyond the width is lost.
void add_to(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, int delta) {
  long v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[at + i];
  v += delta;
  for (std::size_t i = width; i-- > 0; v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
}

}  // namespace

// The length fields all lie before the share's end, where bytes are added or removed, so the
// offsets found at the start stay right throughout. A shrink must not exceed the share's length.
bool resize_key_share(std::vector<std::uint8_t>& flight, int delta) {
  auto at = find_share(flight);
  if (!at) return false;
  add_to(flight, 3, 2, delta);                // record
  add_to(flight, 6, 3, delta);                // handshake message
  add_to(flight, at->ext_block, 2, delta);    // extensions
  add_to(flight, at->ext - 2, 2, delta);      // key_share extension
  if (at->client) add_to(flight, at->ext, 2, delta);  // the list of shares
  add_to(flight, at->share - 2, 2, delta);    // the share
  auto end = flight.begin() + static_cast<std::ptrdiff_t>(at->share + at->length);
  if (delta > 0) {
    flight.insert(end, static_cast<std::size_t>(delta), 0);
  } else {
    // Here delta is zero or negative: -1 removes the share's last byte, and 0 removes nothing.
    flight.erase(end + delta, end);
  }
  return true;
}

bool spoil_client_key(std::vector<std::uint8_t>& flight) {
  auto at = find_share(flight);
  if (!at || !at->client || at->length < 2) return false;
  // Coefficients are packed in 12 bits, low bits first: the first takes this byte and the low half
  // of the next. 0xFF and 0x0F make 0xFFF, and the high half, which belongs to the second
  // coefficient, is kept.
  flight[at->share] = 0xFF;
  flight[at->share + 1] |= 0x0F;
  return true;
}

}  // namespace zazuv::testing::tls
