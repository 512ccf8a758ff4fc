#pragma once
// The application context: the constants the shell needs before any window
// exists (identity, the one window entry, the security policy, where the
// interface comes from, the updater's settings, the package facts, the
// permission table and the interface asset table). Built once at start-up
// and read-only afterwards; nothing of it is read from disk at run time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "shell/app_identity.hpp"
#include "desktop/window/interface_assets.hpp"
#include "desktop/window/permissions.hpp"

namespace zazuv::context {

inline constexpr std::string_view kProductName = lib::kAppName;
inline constexpr std::string_view kVersion = lib::kAppVersion;
inline constexpr std::string_view kMainLabel = "main";

// The version the package states, read by the updater's own rules.
using semver::compare;
using semver::parse_semver;
using semver::SemVer;

struct WindowEntry {
  std::string label;
  std::string title;
  std::string start_page;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool create_at_start = false;
  bool decorations = false;
  bool shell_file_drops = false;
};

struct PackageFacts {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowEntry> windows;
  std::string security_policy;
  std::string dev_url;
  std::string interface_folder;
  std::vector<std::string> icons;
  // Service name to its settings as JSON text; only "updater".
  std::map<std::string, std::string> service_settings;
  PackageFacts package;
  const permissions::Authority* authority = nullptr;
  interface::InterfaceAssets assets;
};

// The seven directives of the interface's security policy.
std::string security_policy();
AppContext build_app_context(interface::InterfaceAssets assets);
// The first window entry with the label, or none.
const WindowEntry* find_window(const AppContext& context, std::string_view label);

}  // namespace zazuv::context
