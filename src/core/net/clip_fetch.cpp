#include "core/net/clip_fetch.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/naming.hpp"
#include "core/net/ascii.hpp"
#include "core/net/clip_url.hpp"
#include "core/net/crypto_provider.hpp"
#include "core/net/text_encoding.hpp"

namespace zazuv::net {
namespace {

constexpr std::array<std::string_view, 10> kFailureWords = {
    "bad_url", "offline", "timeout", "tls", "http", "too_large", "unsupported", "redirect", "no_article", "cancelled",
};

ClipError failure(ClipFailure f, std::optional<std::string> detail = std::nullopt) {
  return ClipError{f, std::move(detail)};
}

// The size limit for a MIME type, or none when the clip cannot use it.
std::optional<std::uint64_t> page_limit_for(const ClipSettings& s, const std::optional<std::string>& mime) {
  if (!mime) return s.document_limit;
  if (*mime == "text/html" || *mime == "application/xhtml+xml" || *mime == "text/plain") return s.page_limit;
  if (*mime == "application/pdf" || *mime == "image/png" || *mime == "image/jpeg" || *mime == "image/gif" ||
      *mime == "image/webp")
    return s.document_limit;
  return std::nullopt;
}

// The charset found by the meta search of the first 4096 bytes.
std::optional<std::string> meta_charset(std::string_view body) {
  const std::string head = ascii::lower(body.substr(0, 4096));
  std::size_t at = 0;
  while ((at = head.find("<meta", at)) != std::string::npos) {
    const std::size_t tag_end = std::min(head.find('>', at), head.size());
    const std::string_view tag = std::string_view(head).substr(at, tag_end - at);
    at += 5;
    auto c = tag.find("charset");
    if (c == std::string_view::npos) continue;
    std::size_t i = c + 7;
    while (i < tag.size() && ascii::is_blank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && ascii::is_blank(tag[i])) ++i;
    if (i < tag.size() && tag[i] == '"') ++i;
    if (i < tag.size() && tag[i] == '\'') ++i;
    std::size_t j = i;
    while (j < tag.size() && ((tag[j] >= 'a' && tag[j] <= 'z') || (tag[j] >= '0' && tag[j] <= '9') ||
                              tag[j] == '-' || tag[j] == '_' || tag[j] == ':' || tag[j] == '.'))
      ++j;
    if (j == i) continue;
    return std::string(tag.substr(i, j - i));
  }
  return std::nullopt;
}

}  // namespace

std::string_view clip_failure_word(ClipFailure f) { return kFailureWords[static_cast<std::size_t>(f)]; }

std::optional<ClipFailure> parse_clip_failure(std::string_view word) {
  for (std::size_t i = 0; i < kFailureWords.size(); ++i)
    if (kFailureWords[i] == word) return static_cast<ClipFailure>(i);
  return std::nullopt;
}

RedirectRule redirect_policy(std::uint32_t limit) {
  RedirectRule rule;
  rule.follow = true;
  rule.limit = limit;
  rule.allow = [](std::string_view start, std::string_view target) { return redirect_allowed(start, target); };
  return rule;
}

ClipResult<ClipClient> build_clip_client(const ClipSettings& settings, bool use_system_proxy) {
  install_crypto_provider();
  ClipClient client;
  client.settings = settings;
  client.proxy = use_system_proxy ? ProxyMode::system : ProxyMode::none;
  client.redirects = redirect_policy(settings.redirect_limit);
  return client;
}

ClipResult<FetchedBody> fetch(const ClipClient& client, std::string_view url, FetchKind kind,
                              const CancelFlag& cancel, std::optional<std::string_view> page_url) {
  const ClipSettings& s = client.settings;
  const auto limit_time = kind == FetchKind::page ? s.page_time_limit : s.picture_time_limit;
  if (cancel && cancel->load()) return std::unexpected(failure(ClipFailure::cancelled));

  Transfer t;
  t.request.url = std::string(url);
  t.limits.connect = s.connect_time_limit;
  t.limits.total = limit_time;
  t.limits.chunk_size = 65'536;
  t.proxy = client.proxy;
  t.user_agent = client.user_agent;
  t.redirects = client.redirects;
  t.cancel = cancel;
  t.resolve = client.resolve;

  // The host text of every hop is judged by the redirect rule; the address
  // actually connected is judged too, so that a public name resolving to
  // the local network is refused like a local address. The page's own
  // first connection is the writer's choice and is not judged. Through a
  // proxy the connected address is the proxy's, and the host text is all
  // there is to judge.
  const std::string start(kind == FetchKind::picture && page_url ? *page_url : url);
  if (!is_local_host(start)) {
    t.allow_peer = [kind](const PeerInfo& peer) {
      if (peer.via_proxy) return true;
      if (kind == FetchKind::page && peer.hop == 0) return true;
      return !is_private_ip(peer.ip);
    };
  }

  std::optional<std::string> mime, charset;
  // Status and type are judged from the head before any body byte: a
  // 3xx or 4xx body is never read, nor one the clip cannot use.
  std::optional<ClipError> refused;
  std::uint64_t cap = s.picture_limit;
  t.on_head = [&](const ResponseHead& head) -> bool {
    // A value that is not visible ASCII is not readable text: no type.
    auto readable = [](std::string_view v) {
      return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
    };
    if (auto ct = head.header("content-type"); ct && readable(*ct)) {
      auto parsed = parse_content_type(*ct);
      mime = std::move(parsed.mime);
      charset = std::move(parsed.charset);
    }
    if (head.status >= 300 && head.status <= 399) {
      refused = failure(ClipFailure::redirect, std::to_string(head.status));
      return false;
    }
    if (head.status >= 400) {
      refused = failure(ClipFailure::http, std::to_string(head.status));
      return false;
    }
    if (kind == FetchKind::page) {
      auto l = page_limit_for(s, mime);
      if (!l) {
        refused = failure(ClipFailure::unsupported, *mime);
        return false;
      }
      cap = *l;
    }
    if (head.content_length && *head.content_length > cap) {
      refused = failure(ClipFailure::too_large);
      return false;
    }
    return true;
  };

  FetchedBody out;
  t.on_chunk = [&](std::string_view piece) {
    out.body.append(piece);
    if (out.body.size() > cap) {
      refused = failure(ClipFailure::too_large);
      return false;
    }
    return true;
  };
  auto head = perform(std::move(t));
  if (refused) return std::unexpected(*refused);
  if (!head) return std::unexpected(classify_error(head.error()));
  out.final_url = head->final_url;
  out.mime = std::move(mime);
  out.charset = std::move(charset);
  return out;
}

ContentType parse_content_type(std::string_view value) {
  ContentType ct;
  auto semi = value.find(';');
  std::string mime = ascii::lower(ascii::trim(value.substr(0, semi)));
  if (!mime.empty()) ct.mime = std::move(mime);
  while (semi != std::string_view::npos) {
    value.remove_prefix(semi + 1);
    semi = value.find(';');
    std::string_view param = value.substr(0, semi);
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii::lower(ascii::trim(param.substr(0, eq))) != "charset") continue;
    std::string_view v = ascii::trim(param.substr(eq + 1));
    auto strip = [&v](char q) {
      if (!v.empty() && v.front() == q) v.remove_prefix(1);
      if (!v.empty() && v.back() == q) v.remove_suffix(1);
    };
    strip('"');
    strip('\'');
    ct.charset = std::string(v);
    break;
  }
  return ct;
}

std::optional<std::string> sniff_mime(std::string_view body) {
  body = body.substr(0, 512);
  if (body.starts_with("%PDF-")) return "application/pdf";
  if (auto image = naming::sniff_image(body)) {
    if (*image == "jpg") return "image/jpeg";
    return fmt::format("image/{}", *image);
  }
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  while (!body.empty() && ascii::is_blank(body.front())) body.remove_prefix(1);
  if (!body.empty() && body.front() == '<') return "text/html";
  return std::nullopt;
}

std::string decode_text(std::string_view body, std::optional<std::string_view> label, bool html) {
  auto decode = [&](std::string_view encoding, std::string_view bytes) {
    if (auto text = decode_as(encoding, bytes)) return std::move(*text);
    return *decode_as("UTF-8", bytes);
  };
  if (body.starts_with("\xEF\xBB\xBF")) return decode("UTF-8", body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode("UTF-16LE", body.substr(2));
  if (body.starts_with("\xFE\xFF")) return decode("UTF-16BE", body.substr(2));
  if (label) {
    if (auto enc = encoding_for_label(*label)) return decode(*enc, body);
  }
  if (html) {
    if (auto found = meta_charset(body)) {
      auto enc = encoding_for_label(*found);
      if (!enc || *enc == "UTF-16LE" || *enc == "UTF-16BE") return decode("UTF-8", body);
      return decode(*enc, body);
    }
  }
  return decode("UTF-8", body);
}

std::string error_chain_text(const Error& error) { return error.chain_text(); }

ClipError classify_error(const Error& e) {
  if (e.kind == ErrorKind::timeout) return failure(ClipFailure::timeout);
  if (e.kind == ErrorKind::cancelled) return failure(ClipFailure::cancelled);
  if (e.kind == ErrorKind::too_large) return failure(ClipFailure::too_large);
  if (e.kind == ErrorKind::http) return failure(ClipFailure::http, std::to_string(e.status));
  bool tls = e.kind == ErrorKind::tls;
  for (std::size_t i = 0; !tls && i <= e.causes.size(); ++i) {
    const std::string text = ascii::lower(i == 0 ? e.message : e.causes[i - 1]);
    tls = text.find("certificate") != std::string::npos || text.find("handshake") != std::string::npos;
  }
  if (tls) return failure(ClipFailure::tls, e.chain_text());
  if (e.kind == ErrorKind::bad_url) return failure(ClipFailure::bad_url);
  if (e.kind == ErrorKind::redirect) return failure(ClipFailure::redirect, e.chain_text());
  if (e.kind == ErrorKind::peer) {
    Error refused = e;
    refused.causes.emplace_back(kRedirectRefused);
    return failure(ClipFailure::redirect, refused.chain_text());
  }
  return failure(ClipFailure::offline, e.chain_text());
}

}  // namespace zazuv::net
