#pragma once
// The production update source: the release document at the update
// endpoint, the installer it names, and the installer's minisign signature
// checked against the build's public key before the bytes are handed on.
// The last release a check accepted stays pending for the download and the
// installation.
//
// The release document (JSON, at most 1 MiB): `version` (or `name`, a
// leading "v" ignored), `notes`, `pub_date` (RFC 3339) and `platforms`
// {target: {url, signature}}, or `url` and `signature` at the top level.

#include <string>

#include "core/update/update_service.hpp"

namespace zazuv::update {

// This program's entry in `platforms`.
inline constexpr std::string_view kTarget = "linux-x86_64";
inline constexpr std::uint64_t kReleaseDocumentCap = 1 << 20;

struct SourceSettings {
  std::string endpoint;  // the release document
  std::string pubkey;    // base64 of the minisign public key file
};

class HttpUpdateSource final : public UpdateSource {
 public:
  explicit HttpUpdateSource(SourceSettings settings) : settings_(std::move(settings)) {}
  std::expected<std::optional<ReleaseOffer>, UpdateFailure> check(const SemVer& running) override;
  std::expected<std::string, UpdateFailure> download(const ReleaseOffer& offer, const ProgressFn& progress,
                                                     const net::CancelFlag& cancel) override;
  std::string endpoint() const override { return settings_.endpoint; }

 private:
  SourceSettings settings_;
};

// The release document read into an offer (none when the document offers
// nothing for this target is not a case: that is bad_manifest).
std::expected<ReleaseOffer, UpdateFailure> parse_release_document(std::string_view text);
// The bytes against the signature (base64 of the signature file) and the
// key (base64 of the key file); the trusted comment must carry the version.
std::expected<void, UpdateFailure> verify_installer(std::string_view bytes, std::string_view signature_base64,
                                                    std::string_view pubkey_base64, std::string_view version);

// The release the last accepted check found, if any.
std::optional<ReleaseOffer> pending_release();
void clear_pending_release();

}  // namespace zazuv::update
