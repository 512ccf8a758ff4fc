/*
 * Implements ML-KEM-768 key generation, encapsulation and decapsulation over the polynomial
 * helpers. An inner public-key scheme encrypts a 32-byte message; the outer functions derive the
 * shared secret and the encryption's randomness by hashing that message with the key's hash.
 * Encryption is therefore repeatable, and decapsulation relies on this: it decrypts, encrypts
 * again and compares. A mismatch yields a substitute secret instead of an error. Products are
 * taken in the NTT domain, so each polynomial must be in the right form when it is multiplied or
 * added.
 */
#include "core/tls_pq/ml_kem.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "core/tls_pq/digests.hpp"
#include "core/tls_pq/ml_kem_poly.hpp"

namespace zazuv::tls_pq::ml_kem {

namespace {

using ml_kem_poly::Poly;

constexpr int kK = 3;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;                 // one polynomial at 12 bits
constexpr std::size_t kPkeKeyBytes = kK * kPolyBytes;   // 1152
// Each of the three u polynomials takes 320 bytes at 10 bits; v follows with 128 at 4 bits, making
// 1,088 in all.
constexpr std::size_t kU = kK * 32 * kDu;               // 960
using Vec = std::array<Poly, kK>;
using Bytes = std::span<const std::uint8_t>;

// Wipes a group of secret polynomials when they go.
template <typename T>
struct Wiped {
  T value{};
  // A plain memset before the end of a lifetime may be optimised away; OPENSSL_cleanse is not.
  // Being a destructor, it also runs when TRY returns early.
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// SampleNTT(rho || a || b). About one candidate in five is refused, so five
// SHAKE128 blocks nearly always suffice; a stream that runs out is asked
// for again at twice the length.
Result<Poly> sample_a(Bytes rho, std::uint8_t a, std::uint8_t b) {
  const std::array<std::uint8_t, 2> idx{a, b};
  Poly f{};
  // 840 bytes hold 560 candidates of 12 bits for 256 places. A longer SHAKE output begins with the
  // same bytes as a shorter one, so asking again does not change which candidates come first.
  for (std::size_t len = 5 * 168;; len *= 2) {
    std::vector<std::uint8_t> stream(len);
    TRY(sha3(Sha3::shake128, {rho, idx}, stream));
    if (ml_kem_poly::sample_ntt(stream, f)) return f;
  }
}

// SamplePolyCBD_2(PRF_2(s, n)).
Result<Poly> sample_noise(Bytes s, std::uint8_t n) {
  const std::array<std::uint8_t, 1> nb{n};
  // 256 coefficients at 4 bits each need 128 bytes.
  Wiped<std::array<std::uint8_t, 128>> buf;
  TRY(sha3(Sha3::shake256, {s, nb}, buf.value));
  return ml_kem_poly::sample_cbd2(buf.value);
}

// Deterministic in ek, m and r. It does not check ek's coefficients; encaps does that before
// calling.
Result<void> pke_encrypt(Bytes ek, Bytes m, Bytes r, std::span<std::uint8_t, kCiphertextBytes> c) {
  Vec t_hat;
  for (int i = 0; i < kK; ++i) t_hat[i] = ml_kem_poly::byte_decode(ek.subspan(i * kPolyBytes, kPolyBytes), 12);
  Bytes rho = ek.subspan(kPkeKeyBytes, 32);

  Wiped<Vec> y;
  Vec e1;
  std::uint8_t n = 0;
  // The counter runs on through y (0 to 2), e1 (3 to 5) and e2 (6), so no two polynomials share a
  // noise stream. Changing the order would change the ciphertext.
  for (auto& p : y.value) p = TRY(sample_noise(r, n++));
  for (auto& p : e1) p = TRY(sample_noise(r, n++));
  Poly e2 = TRY(sample_noise(r, n++));
  for (auto& p : y.value) ml_kem_poly::ntt(p);

  for (int i = 0; i < kK; ++i) {
    Poly u{};
    for (int j = 0; j < kK; ++j) {
      // The index bytes are swapped against keygen, which gives the transpose: row 1, column 0
      // here passes (1, 0), just as keygen does for A[0][1].
      Poly a = TRY(sample_a(rho, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)));  // A^T[i][j]
      ml_kem_poly::multiply_add_ntt(u, a, y.value[j]);
    }
    // e1 was never transformed, so the sum has to leave the NTT domain before it is added.
    ml_kem_poly::inv_ntt(u);
    ml_kem_poly::add(u, e1[i]);
    ml_kem_poly::compress(u, kDu);
    ml_kem_poly::byte_encode(u, kDu, c.subspan(i * 32 * kDu, 32 * kDu));
  }

  Wiped<Poly> v;
  for (int j = 0; j < kK; ++j) ml_kem_poly::multiply_add_ntt(v.value, t_hat[j], y.value[j]);
  ml_kem_poly::inv_ntt(v.value);
  ml_kem_poly::add(v.value, e2);
  Wiped<Poly> mu;
  // Each message bit becomes one coefficient, 0 or about half of q, far enough apart to be told
  // from each other through the noise.
  mu.value = ml_kem_poly::byte_decode(m, 1);
  ml_kem_poly::decompress(mu.value, 1);
  ml_kem_poly::add(v.value, mu.value);
  ml_kem_poly::compress(v.value, kDv);
  ml_kem_poly::byte_encode(v.value, kDv, c.subspan(kU, 32 * kDv));
  return {};
}

void pke_decrypt(Bytes dk_pke, Bytes c, std::span<std::uint8_t, 32> m) {
  Wiped<Poly> w;
  for (int i = 0; i < kK; ++i) {
    Poly u = ml_kem_poly::byte_decode(c.subspan(i * 32 * kDu, 32 * kDu), kDu);
    ml_kem_poly::decompress(u, kDu);
    ml_kem_poly::ntt(u);
    Wiped<Poly> s_hat;
    s_hat.value = ml_kem_poly::byte_decode(dk_pke.subspan(i * kPolyBytes, kPolyBytes), 12);
    ml_kem_poly::multiply_add_ntt(w.value, s_hat.value, u);
  }
  ml_kem_poly::inv_ntt(w.value);
  Poly v = ml_kem_poly::byte_decode(c.subspan(kU, 32 * kDv), kDv);
  ml_kem_poly::decompress(v, kDv);
  // Taking away s·u leaves the scaled message plus small noise. Compressing to one bit rounds each
  // coefficient to the nearer level: 100 gives 0, 1700 gives 1.
  ml_kem_poly::sub(v, w.value);
  ml_kem_poly::compress(v, 1);
  ml_kem_poly::byte_encode(v, 1, m);
  // v now holds the decrypted message bits and is not in a Wiped, so it is erased by hand.
  OPENSSL_cleanse(v.data(), sizeof v);
}

}  // namespace

Result<KeyPair> keygen(std::span<const std::uint8_t, kSeedBytes> d, std::span<const std::uint8_t, kSeedBytes> z) {
  // (rho, sigma) = G(d || k)
  Wiped<std::array<std::uint8_t, 64>> rho_sigma;
  // The parameter k is hashed in with the seed, so the same d under another parameter set gives
  // unrelated keys.
  const std::array<std::uint8_t, 1> k{kK};
  TRY(sha3(Sha3::sha3_512, {d, k}, rho_sigma.value));
  Bytes rho(rho_sigma.value.data(), 32);
  Bytes sigma(rho_sigma.value.data() + 32, 32);

  Wiped<Vec> s;
  Vec e;
  std::uint8_t n = 0;
  for (auto& p : s.value) p = TRY(sample_noise(sigma, n++));
  for (auto& p : e) p = TRY(sample_noise(sigma, n++));
  for (auto& p : s.value) ml_kem_poly::ntt(p);
  for (auto& p : e) ml_kem_poly::ntt(p);

  KeyPair kp;
  for (int i = 0; i < kK; ++i) {
    // The sum starts from the error, already in NTT form, so t becomes A·s + e without a separate
    // addition.
    Poly t = e[i];
    for (int j = 0; j < kK; ++j) {
      Poly a = TRY(sample_a(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i)));  // A[i][j]
      ml_kem_poly::multiply_add_ntt(t, a, s.value[j]);
    }
    ml_kem_poly::byte_encode(t, 12, std::span(kp.ek).subspan(i * kPolyBytes, kPolyBytes));
    // The secret is stored in NTT form, which lets pke_decrypt multiply it without transforming it
    // first.
    ml_kem_poly::byte_encode(s.value[i], 12, kp.dk.span().subspan(i * kPolyBytes, kPolyBytes));
  }
  std::copy(rho.begin(), rho.end(), kp.ek.begin() + kPkeKeyBytes);

  // dk = dk_pke || ek || H(ek) || z
  std::uint8_t* out = kp.dk.data() + kPkeKeyBytes;
  std::copy(kp.ek.begin(), kp.ek.end(), out);
  out += kEncapsKeyBytes;
  TRY(sha3(Sha3::sha3_256, {kp.ek}, std::span(out, 32)));
  // z goes behind the 32-byte hash just written; decaps cuts the key at these same offsets.
  std::copy(z.begin(), z.end(), out + 32);
  return kp;
}

bool encaps_key_valid(std::span<const std::uint8_t, kEncapsKeyBytes> ek) {
  // Each 12-bit value decodes to itself exactly when it is below q.
  for (std::size_t p = 0; p < kPkeKeyBytes; p += 3) {
    // Two values share three bytes, the middle one split by nibbles. Bytes 01 2D 00 give a = 0xD01
    // = 3329, which equals q and is refused, and b = 2.
    std::uint32_t a = ek[p] | ((ek[p + 1] & 0x0Fu) << 8);
    std::uint32_t b = (ek[p + 1] >> 4) | (static_cast<std::uint32_t>(ek[p + 2]) << 4);
    if (a >= ml_kem_poly::kQ || b >= ml_kem_poly::kQ) return false;
  }
  return true;
}

Result<Encapsulation> encaps(std::span<const std::uint8_t, kEncapsKeyBytes> ek,
                             std::span<const std::uint8_t, kSeedBytes> m) {
  if (!encaps_key_valid(ek)) return fail(CoreError::Invalid("ML-KEM encapsulation key has a coefficient not below q"));
  std::array<std::uint8_t, 32> h{};
  TRY(sha3(Sha3::sha3_256, {ek}, h));
  Wiped<std::array<std::uint8_t, 64>> k_r;  // (K, r) = G(m || H(ek))
  TRY(sha3(Sha3::sha3_512, {m, h}, k_r.value));
  Encapsulation out;
  // The first half of k_r is the shared secret, the second the encryption's randomness.
  TRY(pke_encrypt(ek, m, Bytes(k_r.value.data() + 32, 32), out.ct));
  std::copy_n(k_r.value.begin(), 32, out.secret.data());
  return out;
}

Result<SharedSecret> decaps(const DecapsKey& dk, std::span<const std::uint8_t, kCiphertextBytes> ct) {
  Bytes all(dk.data(), kDecapsKeyBytes);
  Bytes dk_pke = all.subspan(0, kPkeKeyBytes);
  Bytes ek = all.subspan(kPkeKeyBytes, kEncapsKeyBytes);
  Bytes h = all.subspan(kPkeKeyBytes + kEncapsKeyBytes, 32);
  Bytes z = all.subspan(kPkeKeyBytes + kEncapsKeyBytes + 32, 32);

  Wiped<std::array<std::uint8_t, 32>> m;
  pke_decrypt(dk_pke, ct, m.value);
  Wiped<std::array<std::uint8_t, 64>> k_r;  // (K', r') = G(m' || h)
  TRY(sha3(Sha3::sha3_512, {m.value, h}, k_r.value));
  SharedSecret rejected;  // K-bar = J(z || c)
  // Computed whether or not the ciphertext matches, so the work done does not tell the outcome.
  // Depending on z and the ciphertext alone, it is the same each time a bad ciphertext is
  // repeated.
  TRY(sha3(Sha3::shake256, {z, ct}, rejected.span()));
  Ciphertext again{};
  TRY(pke_encrypt(ek, m.value, Bytes(k_r.value.data() + 32, 32), again));

  std::uint8_t diff = 0;
  // Differences are gathered over the full length, with no early exit that would show where the
  // first one lies.
  for (std::size_t i = 0; i < kCiphertextBytes; ++i) diff |= again[i] ^ ct[i];
  // 0xFF when the ciphertexts agree, else 0; kept opaque so that the
  // compiler cannot turn the selection below into a branch.
  std::uint8_t keep = static_cast<std::uint8_t>((static_cast<std::uint32_t>(diff) - 1) >> 8);
  // With diff 0 the subtraction wraps to 0xFFFFFFFF, and the shifted value's low byte is 0xFF. A
  // diff of 1 to 255 leaves 0 to 254, which shifts to 0.
  __asm__ volatile("" : "+r"(keep));
  SharedSecret out;
  for (std::size_t i = 0; i < kSharedSecretBytes; ++i) {
    out.data()[i] = static_cast<std::uint8_t>((k_r.value[i] & keep) | (rejected.data()[i] & ~keep));
  }
  return out;
}

}  // namespace zazuv::tls_pq::ml_kem
