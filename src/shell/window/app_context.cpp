/*
 * Builds the application's fixed description: its identity, main window, content policy, icons,
 * updater settings and package facts. It also parses version texts and puts them in order. The two
 * meet in build_app_context, which parses the built-in version and relies on that succeeding.
 * Windows are later found by label in the finished context.
 */
#include "shell/window/app_context.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "shell/app_identity.hpp"

#ifndef ZAZUV_UPDATE_ENDPOINT
#define ZAZUV_UPDATE_ENDPOINT "https://updates.zazuv.invalid/alpha-ai.json"
#endif
#ifndef ZAZUV_UPDATE_PUBKEY
#define ZAZUV_UPDATE_PUBKEY ""
#endif

namespace zazuv::context {

namespace {

// Accepts a whole decimal number without leading zeros: "0" and "10" pass, while "", "01", "1a"
// and values beyond 64 bits do not. compare also uses it to tell numeric identifiers from words.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string updater_settings() {
  json::Writer w;
  w.begin_object();
  w.key("endpoints");
  w.begin_array();
  w.string(ZAZUV_UPDATE_ENDPOINT);
  w.end_array();
  w.key("pubkey");
  w.string(ZAZUV_UPDATE_PUBKEY);
  w.key("requireSignedVersion");
  w.boolean(true);
  w.key("windows");
  w.begin_object();
  w.key("installMode");
  w.string("passive");
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata goes first because it may hold a dash: "1.2.3+a-b" has no pre-release part. It
  // therefore plays no part in the ordering.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  // Only the first dash splits, so "1.2.3-beta-2" gives the pre-release "beta-2".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t d1 = text.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto three = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // With equal numbers a release ranks above its pre-releases: 1.0.0 comes after 1.0.0-rc.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  // Dot-separated identifiers: numbers by value and below words.
  std::string_view x = a.pre;
  std::string_view y = b.pre;
  while (!x.empty() && !y.empty()) {
    const std::string_view xi = x.substr(0, x.find('.'));
    const std::string_view yi = y.substr(0, y.find('.'));
    auto xn = number(xi);
    auto yn = number(yi);
    int c = 0;
    // "beta.2" against "beta.10" ties on the word, then 2 < 10 gives -1; compared as text, "10"
    // would come first.
    if (xn && yn) c = three(*xn, *yn);
    else if (xn) c = -1;
    else if (yn) c = 1;
    else c = xi < yi ? -1 : xi > yi ? 1 : 0;
    if (c) return c;
    // The last identifier has no dot after it, so the step is capped at what is left.
    x.remove_prefix(std::min(x.size(), xi.size() + 1));
    y.remove_prefix(std::min(y.size(), yi.size() + 1));
  }
  // The shared identifiers are equal, so the one with more of them is higher: "alpha" comes before
  // "alpha.1".
  return x.empty() == y.empty() ? 0 : x.empty() ? -1 : 1;
}

std::string security_policy() {
  // The pieces join into one string, so each directive but the last needs its closing "; ".
  // Resource kinds without a directive of their own fall back to default-src.
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "worker-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost zazuv-asset: http://zazuv-asset.localhost; "
         "img-src 'self' data: blob: zazuv-asset: http://zazuv-asset.localhost; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:";
}

AppContext build_app_context(interface::InterfaceAssets assets) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(lib::kAppIdentifier);
  c.windows.push_back(WindowEntry{std::string(kMainLabel), std::string(kProductName), "index.html", 1280, 820, 720,
                                  480, false, false, false});
  c.security_policy = security_policy();
  c.dev_url = "http://127.0.0.1:5173/";
  c.interface_folder = "../dist-ai";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.service_settings["updater"] = updater_settings();
  // The parse result is used unchecked, so kVersion must have three numeric parts.
  c.package = PackageFacts{std::string(kProductName), *parse_semver(kVersion), "",
                           "Zazuv, a desktop application for writing book-length fiction", "zazuv"};
  // Only the address is kept, so the authority must outlive the context.
  c.authority = &permissions::authority();
  c.assets = assets;
  return c;
}

// The pointer leads into the context's own list and is valid only while that list is unchanged; an
// unknown label gives null.
const WindowEntry* find_window(const AppContext& context, std::string_view label) {
  for (const WindowEntry& w : context.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace zazuv::context
