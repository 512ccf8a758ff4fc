/*
 * Finds templates either in the project's templates folder or, while that folder is missing, among
 * the built-in sheets. Listing goes through scan_templates_dir, which reads each file with
 * read_template_file and sorts the records; lookup by id uses the same reader for a single file.
 * Seeding turns the built-in sheets into ordinary files, after which the folder alone decides what
 * is listed. list_templates expects a store its caller already holds, while list_locked takes the
 * lock itself.
 */
#include "core/project/templates/template_store.hpp"

#include <fmt/format.h>

#include "base/fs/file_access.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::templates {

namespace {

constexpr std::string_view kFolder = "templates";
constexpr std::string_view kBuiltinPrefix = "builtin:";

CoreError not_found(std::string_view id) { return CoreError::NotFound(fmt::format("template {}", id)); }

// Made afresh on each call, so the sheets follow the current config.lang until they are seeded as
// files.
std::vector<Template> builtin_list(const ProjectStore& store) {
  std::vector<Template> list;
  for (CodexKind k : kinds::kBuiltinKinds) list.push_back(builtin_info(store.config.lang, k));
  return list;
}

}  // namespace

Result<bool> has_templates_dir(ProjectStore& store) {
  const auto info = TRY(project::stat(store.files, kFolder));
  // A plain file named "templates" counts as no folder.
  return info && info->is_dir;
}

Result<void> seed_builtin_templates(ProjectStore& store) {
  // Another program seeding at the same time finds the folder made; a
  // template the writer put there meanwhile is never replaced.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, kFolder));
  // Checked under the lock, so two programs that both take it can't both find the folder missing
  // and seed it.
  if (TRY(has_templates_dir(store))) return {};
  TRY(project::create_dir_all(store.files, kFolder));
  for (CodexKind k : kinds::kBuiltinKinds) {
    const std::string path = fmt::format("{}/{}.md", kFolder, codex::kind_word(k));
    auto made = project::write_new_file(store.files, path, builtin_template(store.config.lang, k));
    // A file that is already there counts as done and the loop goes on; other errors end it.
    const bool there = !made && made.error().kind() == CoreError::Kind::Io && made.error().io().kind == IoKind::AlreadyExists;
    if (!made && !there) return fail(std::move(made).error());
  }
  return {};
}

Result<std::optional<Template>> read_template_file(ProjectStore& store, std::string_view path) {
  const auto bytes = TRY(project::read_optional(store.files, path));
  if (!bytes) return std::optional<Template>{};
  // Without a '/', rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
  // "templates/Map.md" gives "Map", the title used when the file has none.
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  auto parsed = parse_template(path, false, name, *bytes);
  // A file that does not parse is an empty result, not an error, so one broken file can't make the
  // whole listing fail.
  if (!parsed) return std::optional<Template>{};
  return std::optional<Template>{std::move(*parsed)};
}

Result<std::vector<Template>> scan_templates_dir(ProjectStore& store) {
  // An existing but empty folder gives an empty list, not the built-in sheets.
  if (!TRY(has_templates_dir(store))) return builtin_list(store);
  const auto entries = TRY(project::list_dir(store.files, kFolder));
  std::vector<Template> list;
  for (const DirEntry& e : entries) {
    if (e.is_dir || e.name.ends_with(file_access::kTempSuffix)) continue;
    const std::string path = fmt::format("{}/{}", kFolder, e.name);
    if (!is_template_path(path)) continue;
    // A read failure ends the scan, unlike a file that does not parse or vanished after the
    // listing, which is left out with a warning.
    auto t = TRY(read_template_file(store, path));
    if (!t) {
      util::warn(fmt::format("{}: not a readable template, left out", path));
      continue;
    }
    list.push_back(std::move(*t));
  }
  sort_templates(list);
  return list;
}

Result<std::vector<TemplateInfo>> list_templates(ProjectStore& store) {
  const auto list = TRY(scan_templates_dir(store));
  std::vector<TemplateInfo> out;
  out.reserve(list.size());
  for (const Template& t : list) out.push_back(info_of(t));
  return out;
}

Result<std::vector<TemplateInfo>> list_locked(ProjectHandle& project) {
  StoreGuard store = project::lock_store(project);
  return list_templates(*store);
}

Result<Template> resolve_template(ProjectStore& store, std::string_view id) {
  // Built-in ids resolve whether or not the folder exists, and give the built-in text even when
  // the seeded file was edited.
  if (id.starts_with(kBuiltinPrefix)) {
    const auto kind = codex::parse_builtin_kind(id.substr(kBuiltinPrefix.size()));
    if (!kind) return fail(not_found(id));
    return builtin_info(store.config.lang, *kind);
  }
  if (!is_template_path(id)) return fail(not_found(id));
  auto t = TRY(read_template_file(store, id));
  if (!t) return fail(not_found(id));
  return std::move(*t);
}

}  // namespace zazuv::templates
