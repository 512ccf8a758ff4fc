#pragma once
// Verification of minisign signatures: Ed25519 over the BLAKE2b-512 digest
// of the file (the prehashed "ED" form) only. The legacy form that signs the
// raw file is refused, the key ids must agree, and the global signature over
// the signature and its trusted comment must hold before the comment is
// handed back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed, "Ed" legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

struct Verified {
  std::string trusted_comment;
};

// The text of a public key file (an "untrusted comment:" line and the key
// line) or the key line alone. Refusal: CoreError::Invalid.
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature. Refusal: CoreError::Invalid.
Result<Signature> parse_signature(std::string_view text);

// Checks `bytes` against the signature text with the key. Refusal:
// CoreError::Invalid naming what failed (never the key itself).
Result<Verified> verify(const PublicKey& key, std::string_view bytes, std::string_view signature_text);
Result<Verified> verify(const PublicKey& key, std::string_view bytes, const Signature& signature);

// The rest of the first tab-separated piece of a trusted comment that begins
// with `prefix` ("file:", "version:"); none when no piece does.
std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view prefix);

// Standard base64 (with padding, no white space) to bytes; none when not.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zazuv::minisign
