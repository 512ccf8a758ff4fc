#include "core/update/update_source.hpp"

#include <mutex>

#include "base/json/parse.hpp"
#include "core/minisign/minisign.hpp"
#include "core/net/clip_url.hpp"
#include "core/packs/pack_service.hpp"

namespace zazuv::update {

namespace {

constexpr std::string_view kUserAgent = "zazuv-update";

std::mutex pending_mutex;  // guards pending
std::optional<ReleaseOffer> pending;

std::string_view without_v(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  return v;
}

const std::string* text_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

bool loopback_http(std::string_view url) {
  auto u = net::parse_url(url);
  return u && u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]");
}

UpdateFailure check_failure_of(const net::Error& e) {
  using K = net::ErrorKind;
  switch (e.kind) {
    case K::resolve: case K::connect: case K::timeout: case K::tls: return UpdateFailure::offline;
    case K::too_large: return UpdateFailure::bad_manifest;
    case K::http: case K::redirect: case K::bad_url: return UpdateFailure::server;
    default: return UpdateFailure::download;
  }
}

UpdateFailure download_failure_of(const net::Error& e) {
  using K = net::ErrorKind;
  switch (e.kind) {
    case K::resolve: case K::connect: case K::timeout: case K::tls: return UpdateFailure::offline;
    default: return UpdateFailure::download;
  }
}

net::Transfer transfer_for(std::string url) {
  net::Transfer t;
  t.request.url = std::move(url);
  t.user_agent = std::string(kUserAgent);
  t.limits.connect = std::chrono::seconds(15);
  t.limits.total = std::chrono::seconds(30);
  t.limits.idle = std::chrono::seconds(60);
  t.fail_on_status = true;
  return t;
}

}  // namespace

std::expected<ReleaseOffer, UpdateFailure> parse_release_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::unexpected(UpdateFailure::bad_manifest);
  const std::string* version = text_member(*doc, "version");
  if (!version) version = text_member(*doc, "name");
  if (!version) return std::unexpected(UpdateFailure::bad_manifest);
  ReleaseOffer offer;
  auto parsed = parse_semver(without_v(*version));
  if (!parsed) return std::unexpected(UpdateFailure::bad_manifest);
  offer.version = *parsed;
  offer.version_text = to_text(*parsed);
  if (const std::string* notes = text_member(*doc, "notes")) offer.notes = *notes;
  if (const std::string* date = text_member(*doc, "pub_date")) {
    auto t = stats::parse_rfc3339(*date);
    if (!t) return std::unexpected(UpdateFailure::bad_manifest);
    offer.pub_date = utc_text(stats::LocalTime{t->seconds, 0, 0});
  }
  const json::Value* entry = nullptr;
  if (const json::Value* platforms = doc->find("platforms"); platforms && platforms->is_object()) {
    entry = platforms->find(kTarget);
  } else if (doc->find("url")) {
    entry = &*doc;
  }
  if (!entry || !entry->is_object()) return std::unexpected(UpdateFailure::bad_manifest);
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (!url || !signature || !net::parse_url(*url)) return std::unexpected(UpdateFailure::bad_manifest);
  offer.url = *url;
  offer.signature = *signature;
  return offer;
}

std::expected<void, UpdateFailure> verify_installer(std::string_view bytes, std::string_view signature_base64,
                                                    std::string_view pubkey_base64, std::string_view version) {
  auto key_text = minisign::base64_decode(pubkey_base64);
  if (!key_text) return std::unexpected(UpdateFailure::server);
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return std::unexpected(UpdateFailure::server);
  auto sig_text = minisign::base64_decode(signature_base64);
  if (!sig_text) return std::unexpected(UpdateFailure::bad_signature);
  auto verified = minisign::verify(*key, bytes, *sig_text);
  if (!verified) return std::unexpected(UpdateFailure::bad_signature);
  auto signed_version = minisign::comment_field(verified->trusted_comment, "version:");
  if (!signed_version) return std::unexpected(UpdateFailure::bad_signature);
  auto a = parse_semver(without_v(*signed_version));
  auto b = parse_semver(without_v(version));
  if (!a || !b || *a != *b) return std::unexpected(UpdateFailure::bad_signature);
  return {};
}

std::expected<std::optional<ReleaseOffer>, UpdateFailure> HttpUpdateSource::check(const SemVer& running) {
  auto ep = net::parse_url(settings_.endpoint);
  if (!ep || (ep->scheme != "https" && !loopback_http(settings_.endpoint))) {
    return std::unexpected(UpdateFailure::server);
  }
  net::Transfer t = transfer_for(settings_.endpoint);
  t.limits.max_body = kReleaseDocumentCap;
  auto got = net::collect(std::move(t));
  if (!got) return std::unexpected(check_failure_of(got.error()));
  if (got->head.status < 200 || got->head.status > 299) return std::unexpected(UpdateFailure::server);
  auto offer = parse_release_document(got->body);
  if (!offer) return std::unexpected(offer.error());
  if (!is_newer(running, offer->version)) return std::optional<ReleaseOffer>{};
  {
    std::lock_guard lock(pending_mutex);
    pending = *offer;
  }
  return std::optional<ReleaseOffer>{std::move(*offer)};
}

std::expected<std::string, UpdateFailure> HttpUpdateSource::download(const ReleaseOffer& offer,
                                                                     const ProgressFn& progress,
                                                                     const net::CancelFlag& cancel) {
  std::optional<ReleaseOffer> held = pending_release();
  if (!held || held->url != offer.url) return std::unexpected(UpdateFailure::io);
  net::Transfer t = transfer_for(offer.url);
  t.limits.max_body = kInstallerCap;
  t.cancel = cancel;
  // Redirects only to where an installer may come from.
  t.redirects.follow = true;
  const std::string reference = settings_.endpoint;
  t.redirects.allow = [reference](std::string_view, std::string_view target) {
    return packs::url_allowed(target, reference);
  };
  std::optional<std::uint64_t> announced;
  std::string bytes;
  t.on_head = [&](const net::ResponseHead& head) {
    announced = head.content_length;
    return true;
  };
  t.on_chunk = [&](std::string_view piece) {
    bytes.append(piece);
    if (progress) progress(bytes.size(), announced);
    return true;
  };
  auto got = net::perform(std::move(t));
  if (!got) return std::unexpected(download_failure_of(got.error()));
  if (announced && bytes.size() < *announced) return std::unexpected(UpdateFailure::download);
  if (auto ok = verify_installer(bytes, offer.signature, settings_.pubkey, offer.version_text); !ok) {
    return std::unexpected(ok.error());
  }
  return bytes;
}

std::optional<ReleaseOffer> pending_release() {
  std::lock_guard lock(pending_mutex);
  return pending;
}

void clear_pending_release() {
  std::lock_guard lock(pending_mutex);
  pending.reset();
}

}  // namespace zazuv::update
