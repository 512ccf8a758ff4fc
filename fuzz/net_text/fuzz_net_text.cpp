// Reads arbitrary bytes as a fetched page's address, Content-Type and body.
// An address that parses must parse again to itself; decoding always gives
// well-formed UTF-8.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "core/net/clip_fetch.hpp"
#include "core/net/clip_url.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = zazuv::net::parse_url(text)) {
    const std::string href = url->href();
    auto again = zazuv::net::parse_url(href);
    if (!again || again->href() != href) fail("a parsed address does not parse to itself", href);
    (void)zazuv::net::is_local_host(href);
  }
  (void)zazuv::net::is_private_ip(text);
  const auto ct = zazuv::net::parse_content_type(text.substr(0, 256));
  const std::string decoded = zazuv::net::decode_text(text, ct.charset, true);
  if (!zazuv::unicode::is_valid_utf8(decoded)) fail("decoding gave ill-formed UTF-8", text);
  (void)zazuv::net::sniff_mime(text);
  return 0;
}
