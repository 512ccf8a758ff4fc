// The path facility: plain path arithmetic (nothing is read from disk) and
// the desktop's own folders.
#include <filesystem>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "desktop/gtk/facilities/facility.hpp"
#include "desktop/gtk/main_window.hpp"
#include "shell/app_dirs.hpp"

namespace zazuv::desktop::facilities {

namespace {

namespace fs = std::filesystem;

// A path without trailing separators ("a/b/" is "a/b"), the root kept.
fs::path tidy(fs::path p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? fs::path(".") : fs::path(s);
}

std::expected<std::vector<std::string>, std::string> path_list(const json::Value& args) {
  const json::Value* v = args.find("paths");
  if (!v || !v->is_array()) return std::unexpected(invalid_arg("paths", "not a list of paths"));
  std::vector<std::string> out;
  for (const json::Value& p : v->as_array()) {
    if (!p.is_string()) return std::unexpected(invalid_arg("paths", "not a list of paths"));
    out.push_back(p.as_string());
  }
  return out;
}

Answer base_name(Host&, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  std::string name = tidy(*path).filename().string();
  if (const std::string ext = text_arg(args, "ext"); !ext.empty() && name.size() > ext.size() && name.ends_with(ext)) {
    name.resize(name.size() - ext.size());
  }
  return json_text(name);
}

Answer folder_name(Host&, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  const fs::path p = tidy(*path);
  if (!p.has_parent_path() || p == p.root_path()) {
    return std::unexpected(fmt::format("{} has no parent folder", *path));
  }
  return json_text(p.parent_path().string());
}

Answer extension(Host&, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  const std::string ext = tidy(*path).filename().extension().string();
  return json_text(ext.empty() ? ext : ext.substr(1));
}

Answer is_absolute(Host&, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  return std::string(fs::path(*path).is_absolute() ? "true" : "false");
}

Answer join(Host&, const json::Value& args) {
  auto paths = path_list(args);
  if (!paths) return std::unexpected(paths.error());
  fs::path out;
  for (const std::string& p : *paths) out /= p;
  return json_text(tidy(out).string());
}

Answer normalise(Host&, const json::Value& args) {
  auto path = required_text(args, "path");
  if (!path) return std::unexpected(path.error());
  return json_text(tidy(*path).string());
}

// The paths joined onto the working folder, in normal form.
Answer resolve(Host&, const json::Value& args) {
  auto paths = path_list(args);
  if (!paths) return std::unexpected(paths.error());
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  if (ec) return std::unexpected(fmt::format("the working folder is unknown: {}", ec.message()));
  for (const std::string& p : *paths) out /= p;
  return json_text(tidy(out).string());
}

std::expected<fs::path, std::string> special(GUserDirectory which, std::string_view name) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::unexpected(fmt::format("this desktop names no {} folder", name));
  return fs::path(dir);
}

// An XDG variable's folder when it names an absolute one, else the
// fallback under HOME (the base-directory rule).
fs::path xdg_or(const char* variable, const fs::path& fallback) {
  const char* v = g_getenv(variable);
  if (v && fs::path(v).is_absolute()) return fs::path(v);
  return fs::path(g_get_home_dir()) / fallback;
}

// The program's own folder under a base, with a profile's subfolder the way
// its data folders take one.
fs::path own(Host& h, const fs::path& base) {
  const lib::AppDirs& dirs = h.services().dispatcher->context().app.dirs;
  fs::path out = base / h.services().context->identifier;
  if (dirs.profile) out = out / "profiles" / *dirs.profile;
  return out;
}

fs::path program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("/") : exe.parent_path();
}

std::expected<fs::path, std::string> base_folder(Host& h, std::string_view name) {
  const lib::AppDirs& dirs = h.services().dispatcher->context().app.dirs;
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  // This desktop has one data folder; the local one is the same.
  if (name == "data" || name == "local_data") return fs::path(g_get_user_data_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "font") return fs::path(g_get_user_data_dir()) / "fonts";
  if (name == "executable") return xdg_or("XDG_BIN_HOME", ".local/bin");
  if (name == "runtime") {
    // GLib falls back to the cache folder without it; that is not a
    // runtime folder (private, removed at log-out).
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !fs::path(runtime).is_absolute()) return std::unexpected(std::string("this desktop names no runtime folder"));
    return fs::path(runtime);
  }
  if (name == "documents") return special(G_USER_DIRECTORY_DOCUMENTS, name);
  if (name == "pictures") return special(G_USER_DIRECTORY_PICTURES, name);
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
  if (name == "downloads") return special(G_USER_DIRECTORY_DOWNLOAD, name);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, name);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, name);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, name);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, name);
  // The program's own folders: its roaming folder (settings stores, crash
  // log, reports) serves as its configuration, data and log folder alike.
  if (name == "app_data" || name == "app_config" || name == "app_log") return lib::app_data_dir(dirs);
  if (name == "app_local_data") {
    auto local = lib::profile_data_dir(dirs);
    if (!local) return std::unexpected(local.error().message);
    return *local;
  }
  if (name == "app_cache") return own(h, g_get_user_cache_dir());
  // What the program carries beside itself: share/zazuv of an installed
  // copy, else the folder the program runs from.
  if (name == "resource") {
    const fs::path folder = program_folder();
    std::error_code ec;
    if (fs::is_directory(folder.parent_path() / "share/zazuv", ec)) return folder.parent_path() / "share/zazuv";
    return folder;
  }
  return std::unexpected(invalid_arg("folder", fmt::format("{} is not a base folder", json_text(name))));
}

// The path under a base folder: relative, and never above the folder.
std::expected<fs::path, std::string> below(const fs::path& base, const std::string& rest) {
  if (rest.empty()) return base;
  const fs::path p(rest);
  if (p.is_absolute()) return std::unexpected(invalid_arg("path", fmt::format("{} is not a relative path", json_text(rest))));
  const fs::path normal = p.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") {
    return std::unexpected(invalid_arg("path", fmt::format("{} leaves its base folder", json_text(rest))));
  }
  return base / normal;
}

Answer resolve_base_folder(Host& h, const json::Value& args) {
  auto name = required_text(args, "folder");
  if (!name) return std::unexpected(name.error());
  auto base = base_folder(h, *name);
  if (!base) return std::unexpected(base.error());
  auto out = below(*base, text_arg(args, "path"));
  if (!out) return std::unexpected(out.error());
  return json_text(tidy(*out).string());
}

constexpr Operation kOps[] = {
    {"base_name", base_name}, {"folder_name", folder_name}, {"extension", extension},
    {"is_absolute", is_absolute}, {"join", join}, {"normalise", normalise},
    {"resolve", resolve}, {"resolve_base_folder", resolve_base_folder},
};

}  // namespace

const Facility& path_facility() {
  static const Facility f{"path", kOps};
  return f;
}

}  // namespace zazuv::desktop::facilities
