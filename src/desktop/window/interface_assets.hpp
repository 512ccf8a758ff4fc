#pragma once
// The interface compiled into the program: every file of the interface
// folder as one brotli stream under its key ("/" and the file's path), the
// hashes of the pages' inline scripts, and the page-hash map. Pages are
// served from here, never from disk.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zazuv::interface {

struct AssetEntry {
  std::string_view key;
  std::string_view data;  // the compressed stream
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct InterfaceAssets {
  std::span<const AssetEntry> files;  // sorted by key
  std::span<const std::string_view> script_hashes;  // ascending
  std::span<const PageHashes> page_hashes;
};

// The table the build generated from resources/interface (linked into the
// desktop program only).
InterfaceAssets embedded_assets();

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// The entry of exactly this key, or none.
const AssetEntry* find_entry(const InterfaceAssets& assets, std::string_view key);
// The stream's bytes; none when it does not decompress.
std::optional<std::string> decompress(std::string_view stream);
// The media type of a key by its extension.
std::string_view media_type_for(std::string_view key);
// Script and style elements of a page that carry this text as their nonce
// get a fresh one each time the page is served.
inline constexpr std::string_view kNoncePlaceholder = "__ZAZUV_NONCE__";

struct Nonces {
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};
// Replaces every placeholder in the page with a fresh random nonce (from
// `next`, one call per placeholder) and tells which elements got them.
Nonces fill_nonces(std::string& page, const std::function<std::string()>& next);

// The policy with the script hashes and the page's own hashes added to
// script-src.
std::string page_policy(std::string_view policy, const InterfaceAssets& assets, std::string_view page_key,
                        const Nonces& nonces = {});

// Answers a request of the interface scheme: the file of the path, else
// the path as a page ("<path>.html", "<path>/index.html"), else the start
// page, so that the interface resolves its own routes. A page goes with
// the security policy header.
Response serve_page(const InterfaceAssets& assets, std::string_view policy, std::string_view request_path);

}  // namespace zazuv::interface
