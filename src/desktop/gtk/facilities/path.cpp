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

std::expected<fs::path, std::string> base_folder(Host& h, std::string_view name) {
  const lib::AppDirs& dirs = h.services().dispatcher->context().app.dirs;
  if (name == "data") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "documents") return special(G_USER_DIRECTORY_DOCUMENTS, name);
  if (name == "pictures") return special(G_USER_DIRECTORY_PICTURES, name);
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
  if (name == "downloads") return special(G_USER_DIRECTORY_DOWNLOAD, name);
  // The program's own data folder, which also holds its crash log.
  if (name == "app_data" || name == "app_log") return lib::app_data_dir(dirs);
  return std::unexpected(invalid_arg("folder", fmt::format("{} is not a base folder", json_text(name))));
}

Answer resolve_base_folder(Host& h, const json::Value& args) {
  auto name = required_text(args, "folder");
  if (!name) return std::unexpected(name.error());
  auto base = base_folder(h, *name);
  if (!base) return std::unexpected(base.error());
  fs::path out = *base;
  if (const std::string rest = text_arg(args, "path"); !rest.empty()) out /= rest;
  return json_text(tidy(out).string());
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
