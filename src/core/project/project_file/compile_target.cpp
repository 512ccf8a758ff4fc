#include "core/project/project_file/compile_target.hpp"

#include <fmt/format.h>

namespace zazuv::project {

namespace fs = std::filesystem;

namespace {

// The path through its links where it exists (the missing tail appended),
// else its lexical normal form.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (!ec) return c;
  c = fs::weakly_canonical(p, ec);
  if (!ec) return c.lexically_normal();
  return p.lexically_normal();
}

// `inner` is `outer` or lies below it, component by component.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

CoreError inside_folder(std::string_view name) {
  return CoreError::Invalid(fmt::format("a compiled file can't go inside the project's {}/ folder", name));
}

}  // namespace

Result<void> check_compile_target(const fs::path& project_root, const fs::path& output) {
  if (output.native().find('\0') != std::string::npos) return fail(CoreError::Invalid("a path cannot hold a NUL byte"));
  if (!output.is_absolute() || !output.has_parent_path() || !output.has_filename() ||
      output.parent_path() == output)
    return fail(CoreError::Invalid(fmt::format("not an absolute file path: {}", output.string())));
  fs::path folder = resolved(output.parent_path());
  fs::path root = resolved(project_root);
  for (std::string_view name : {"manuscript", "trash", "codex", "templates", "research"})
    if (is_within(folder, root / name)) return fail(inside_folder(name));
  // The project's own state: a compiled file must not land on it either.
  for (std::string_view name : {".git", ".zazuv", "_assets"})
    if (is_within(folder, root / name)) return fail(inside_folder(name));
  fs::path target = resolved(folder / output.filename());
  if (is_within(target, root)) {
    std::string file = target.filename().string();
    if (file == "_folder.yaml" ||
        (target.parent_path() == root && (file == "zazuv.yaml" || file == "collections.yaml" || file == "timeline.yaml")))
      return fail(CoreError::Invalid(fmt::format("a compiled file can't replace the project's {}", file)));
    if (target == root) return fail(CoreError::Invalid(fmt::format("not an absolute file path: {}", output.string())));
    // A folder of the project (say _assets) would be replaced by the file.
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec)))
      return fail(CoreError::Invalid(fmt::format("a compiled file can't replace the project's {}/ folder",
                                                 target.lexically_relative(root).generic_string())));
  }
  return {};
}

}  // namespace zazuv::project
