#include "desktop/window/app_context.hpp"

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

// The web view serves the command channel and the project files under
// their own schemes only. The plain-HTTP origins that other shells serve
// them under ("http://ipc.localhost") are ordinary addresses here, which
// any local server could answer, so the page may not reach them.
std::string security_policy() {
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "worker-src 'self'; "
         "connect-src 'self' ipc: zazuv-asset:; "
         "img-src 'self' data: blob: zazuv-asset:; "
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
  c.package = PackageFacts{std::string(kProductName), *parse_semver(kVersion), "",
                           "Zazuv, a desktop application for writing book-length fiction", "zazuv"};
  c.authority = &permissions::authority();
  c.assets = assets;
  return c;
}

const WindowEntry* find_window(const AppContext& context, std::string_view label) {
  for (const WindowEntry& w : context.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace zazuv::context
