#include "core/project/project_file/project_setters.hpp"

#include "core/project/project_file/field_edit.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::project {

namespace {

template <typename Edit>
Result<void> update_file(ProjectStore& store, Edit&& edit) {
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

Result<void> store_fields(ProjectStore& store, std::vector<FieldDef> fields, bool has_structure) {
  return update_file(store,
                     [&](std::string_view text) { return fields_update(text, std::move(fields), has_structure); });
}

}  // namespace zazuv::project
