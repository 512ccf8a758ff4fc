/*
 * Computes SHA3-256, SHA3-512, SHAKE128 and SHAKE256 over a list of byte pieces through OpenSSL.
 * Each call picks its algorithm from a table built on first use, feeds the pieces in order into a
 * fresh context, and finishes by the fixed-length or the extendable route. OpenSSL failures come
 * back as an error result.
 */
#include "core/tls_pq/digests.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/tls_pq/openssl_error.hpp"

namespace zazuv::tls_pq {

namespace {

// The four functions, fetched once per process and kept for its life:
// a fetch per hash would cost a name lookup under a lock each time.
struct Fetched {
  std::array<EVP_MD*, 4> md{};
  Fetched() {
    md[0] = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    md[1] = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    md[2] = EVP_MD_fetch(nullptr, "SHAKE-128", nullptr);
    md[3] = EVP_MD_fetch(nullptr, "SHAKE-256", nullptr);
  }
};

const EVP_MD* fetched(Sha3 f) {
  static const Fetched all;
  // The enumerator is the table index, so the fetch order must match the order in Sha3.
  return all.md[static_cast<std::size_t>(f)];
}

CoreError digest_error() { return openssl_error("SHA-3 failed"); }

}  // namespace

Result<void> sha3(Sha3 function, std::initializer_list<std::span<const std::uint8_t>> parts,
                  std::span<std::uint8_t> out) {
  const EVP_MD* md = fetched(function);
  if (md == nullptr) return fail(digest_error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return fail(digest_error());
  for (auto part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return fail(digest_error());
  }
  bool xof = function == Sha3::shake128 || function == Sha3::shake256;
  if (xof) {
    if (EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) return fail(digest_error());
  } else {
    // EVP_DigestFinal_ex takes no buffer size and writes the whole digest, so a shorter span would
    // be overrun.
    if (out.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
      return fail(CoreError::IoMessage("SHA-3 output of the wrong length"));
    }
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) return fail(digest_error());
  }
  return {};
}

}  // namespace zazuv::tls_pq
