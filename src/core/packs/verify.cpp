// What makes a pack archive trusted: its signature by the update key with a
// trusted comment naming the pack and an acceptable version, its content,
// and where it may be downloaded from.
#include <charconv>

#include "base/unicode.hpp"
#include "core/minisign/minisign.hpp"
#include "core/net/clip_url.hpp"
#include "core/packs/grammar.hpp"
#include "core/packs/pack_service.hpp"

namespace zazuv::packs {
namespace {


// The text itself, or else the text its standard base64 encodes.
template <typename T, typename Parse>
std::optional<T> parse_plain_or_base64(std::string_view text, Parse parse) {
  const auto t = unicode::trim_white_space(text);
  // Plain text is tried first, and decoding happens only when that parse fails. Decoded bytes must
  // be valid UTF-8 before they are handled as text.
  if (auto r = parse(t)) return std::move(*r);
  auto decoded = minisign::base64_decode(t);
  if (!decoded || !unicode::is_valid_utf8(*decoded)) return std::nullopt;
  if (auto r = parse(unicode::trim_white_space(*decoded))) return std::move(*r);
  return std::nullopt;
}

// The last tab-separated piece of the trusted comment that begins with
// `prefix`, without it.
std::optional<std::string> last_field(std::string_view comment, std::string_view prefix) {
  std::optional<std::string> found;
  while (true) {
    auto tab = comment.find('\t');
    auto piece = comment.substr(0, tab);
    // Later matches overwrite earlier ones, so with "version:1" and "version:2" in one comment the
    // result is "2".
    if (piece.starts_with(prefix)) found = std::string(piece.substr(prefix.size()));
    if (tab == std::string_view::npos) return found;
    comment.remove_prefix(tab + 1);
  }
}

// Accepts only dot-separated decimal numbers: "3.10.0" gives {3, 10, 0}. Empty pieces, as in
// "3..1" or "3.", signs, letters and values beyond 64 bits all give nullopt.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  const auto t = unicode::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  std::string_view rest = t;
  while (true) {
    auto dot = rest.find('.');
    auto piece = rest.substr(0, dot);
    std::uint64_t n = 0;
    if (piece.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // from_chars stops at the first non-digit without an error, so the end pointer must be checked
    // to refuse a piece such as "1b".
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace

// Compares numerically, so "3.10" is at least "3.9" because 10 > 9, although plain text order says
// otherwise. An unreadable version on either side gives false.
bool version_at_least(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  if (!pa || !pb) return false;
  const auto n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, which makes "1.0" and "1.0.0" equal.
    const std::uint64_t x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

std::expected<std::string, PackFailure> verify_signature(std::string_view pubkey, std::string_view signature,
                                                         std::string_view archive, PackId id,
                                                         std::optional<std::string_view> expected_version) {
  const auto bad = std::unexpected(PackFailure::bad_signature);
  auto key = parse_plain_or_base64<minisign::PublicKey>(pubkey, [](std::string_view t) {
    auto r = minisign::parse_public_key(t);
    return r ? std::optional(*r) : std::nullopt;
  });
  if (!key) return bad;
  auto sig = parse_plain_or_base64<minisign::Signature>(signature, [](std::string_view t) {
    auto r = minisign::parse_signature(t);
    return r ? std::optional(std::move(*r)) : std::nullopt;
  });
  if (!sig) return bad;
  auto verified = minisign::verify(*key, archive, *sig);
  if (!verified) return bad;
  // The comment is read only after verification succeeds, so its fields are covered by the
  // signature. The file prefix ties the archive to this pack: a validly signed archive of another
  // pack is refused.
  auto file = last_field(verified->trusted_comment, "file:");
  if (!file || !file->starts_with(file_prefix(id)) || !file->ends_with(".zip")) return bad;
  auto version = last_field(verified->trusted_comment, "version:");
  if (!version || unicode::trim_white_space(*version).empty() || !version_at_least(*version, lowest_version(id))) return bad;
  // Compared as exact text, so "1.0" does not satisfy an expected "1.0.0" even though
  // version_at_least treats them as equal.
  if (expected_version && *version != *expected_version) return bad;
  return *version;
}

std::expected<void, PackFailure> validate_archive(PackId id, std::string_view archive) {
  // Starts false so that an id outside the cases is refused. Each case runs the real loader for
  // that kind of pack and discards its result, so a pack passes only if it can be loaded.
  bool ok = false;
  switch (id) {
    case PackId::en_thesaurus:
    case PackId::id_thesaurus: ok = thesaurus::load(archive).has_value(); break;
    case PackId::en_grammar: ok = grammar::extract_wasm(archive).has_value(); break;
    case PackId::id_grammar: ok = grammar::load_id_grammar(archive).has_value(); break;
  }
  if (!ok) return std::unexpected(PackFailure::invalid_pack);
  return {};
}

bool url_allowed(std::string_view candidate, std::string_view manifest_url) {
  auto c = net::parse_url(candidate);
  auto m = net::parse_url(manifest_url);
  if (!c || !m) return false;
  // A loopback manifest demands the same scheme, host and port, so archives may come only from
  // that very server.
  if (m->scheme == "http" && (m->host == "127.0.0.1" || m->host == "localhost" || m->host == "[::1]"))
    return c->scheme == m->scheme && c->host == m->host && c->port == m->port;
  // Otherwise the archive must use https with no explicit port, even if the manifest address has
  // one.
  if (c->scheme != "https" || c->port.has_value()) return false;
  const std::string& domain = m->host;
  // The dot check stops lookalike names. For domain a.test, host x.a.test has '.' at index 8 - 6 -
  // 1 = 1 and passes, while xa.test has 'x' at index 0 and fails.
  return c->host == domain || (c->host.size() > domain.size() && c->host.ends_with(domain) &&
                               c->host[c->host.size() - domain.size() - 1] == '.');
}

}  // namespace zazuv::packs
