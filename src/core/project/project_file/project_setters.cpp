#include "core/project/project_file/project_setters.hpp"

#include "core/project/project_file/field_edit.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::project {

namespace {

// The file is read under the write lock and written before it is let go:
// another program's edit of another key, saved a moment before, is the base
// of this one and stays.
template <typename Edit>
Result<void> update_file(ProjectStore& store, Edit&& edit) {
  const WriteLock lock = TRY(lock_writes(store.files, format::kProjectFile));
  std::string text = TRY(read_bytes(store.files, format::kProjectFile));
  FileUpdate update = TRY(edit(text));
  if (update.changed) TRY(write_file(store.files, format::kProjectFile, update.text));
  store.config = std::move(update.config);
  return {};
}

}  // namespace

Result<void> store_targets(ProjectStore& store, const Targets& targets) {
  return update_file(store, [&](std::string_view text) { return targets_update(text, targets); });
}

Result<void> store_fields(ProjectStore& store, std::vector<FieldDef> fields, const StructureTest& has_structure) {
  return update_file(store, [&](std::string_view text) -> Result<FileUpdate> {
    const ProjectConfig read = TRY(parse_project_file(text));
    return fields_update(text, std::move(fields), has_structure(read));
  });
}

}  // namespace zazuv::project
