/*
 * Reads minisign key and signature texts and checks a block of bytes against them with libsodium.
 * Both parsers cut the text into lines, decode the base64 ones and test their exact length before
 * copying into the fixed arrays. The text overload of verify parses first and then calls the
 * other, which holds all the cryptographic checks. A trusted comment taken from parse_signature
 * alone is therefore still unproven; only the Verified result carries one that the key vouches
 * for.
 */
#include "core/minisign/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zazuv::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Unlike kUntrusted this ends in a space, because what follows the prefix is signed byte for byte
// and must not gain a leading blank.
constexpr std::string_view kTrusted = "trusted comment: ";
// The trusted comment is a line of text; minisign itself caps it at 1 KiB.
constexpr std::size_t kMaxComment = 8192;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Lines without their end (LF or CRLF); the text's own trailing end adds no
// empty line.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b":
  // blank lines inside the text count, so they upset the callers' line counts.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

CoreError refused(std::string_view what) { return CoreError::Invalid(std::string("minisign: ") + std::string(what)); }

bool sodium_ready() {
  // sodium_init returns 1 when the library is already set up, hence the test for >= 0. The static
  // runs it once and keeps a failure for good.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  // Four characters make at most three bytes, and the extra 3 covers a partial group: 56
  // characters get room for 45 bytes and decode to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // The null ignore list lets no character be skipped, and the null end pointer makes trailing
  // characters an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto ls = lines(trim(text));
  // Empty text leaves no lines and is refused with the other wrong counts.
  if (ls.size() == 2) {
    if (!ls[0].starts_with(kUntrusted)) return fail(refused("public key: no comment line"));
  } else if (ls.size() != 1) {
    return fail(refused("public key: not a key file"));
  }
  auto raw = base64_decode(trim(ls.back()));
  // Two algorithm bytes, eight of key id and 32 of key: 42 in all.
  if (!raw || raw->size() != 2 + 8 + 32) return fail(refused("public key: bad key line"));
  if (raw->compare(0, 2, "Ed") != 0) return fail(refused("public key: unknown algorithm"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto ls = lines(trim(text));
  if (ls.size() != 4) return fail(refused("signature: not a signature file"));
  if (!ls[0].starts_with(kUntrusted)) return fail(refused("signature: no untrusted comment"));
  auto raw = base64_decode(trim(ls[1]));
  if (!raw || raw->size() != 2 + 8 + 64) return fail(refused("signature: bad signature line"));
  if (!ls[2].starts_with(kTrusted)) return fail(refused("signature: no trusted comment"));
  auto global = base64_decode(trim(ls[3]));
  if (!global || global->size() != 64) return fail(refused("signature: bad global signature"));
  Signature sig;
  // The algorithm is stored unjudged here; verify decides which one it takes.
  std::memcpy(sig.algorithm.data(), raw->data(), 2);
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Taken untrimmed, since a trailing blank belongs to the signed text.
  sig.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  if (sig.trusted_comment.size() > kMaxComment) return fail(refused("signature: trusted comment too long"));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<Verified> verify(const PublicKey& key, std::string_view bytes, const Signature& sig) {
  if (!sodium_ready()) return fail(refused("crypto library unavailable"));
  if (sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd')
    return fail(refused("legacy signature refused (not prehashed)"));
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return fail(refused("unknown signature algorithm"));
  if (sig.key_id != key.key_id) return fail(refused("signature made with another key"));

  unsigned char digest[crypto_generichash_BYTES_MAX];
  static_assert(crypto_generichash_BYTES_MAX == 64);
  crypto_generichash_state st;
  // No key means plain BLAKE2b. The digest length is part of the hash's parameters, so init and
  // final must be given the same 64.
  crypto_generichash_init(&st, nullptr, 0, sizeof digest);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  crypto_generichash_final(&st, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return fail(refused("signature does not match the file"));

  // The global signature covers the 64 raw signature bytes followed directly by the comment. The
  // length is passed because those bytes may include zeros.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail(refused("trusted comment signature does not match"));
  return Verified{sig.trusted_comment};
}

Result<Verified> verify(const PublicKey& key, std::string_view bytes, std::string_view signature_text) {
  auto sig = TRY(parse_signature(signature_text));
  return verify(key, bytes, sig);
}

// With "file:", the comment "timestamp:1\tfile:a.zip" gives "a.zip". The prefix must start the
// piece, so "myfile:a" does not match.
std::optional<std::string> comment_field(std::string_view comment, std::string_view prefix) {
  while (true) {
    auto tab = comment.find('\t');
    std::string_view piece = comment.substr(0, tab);
    if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace zazuv::minisign
