/*
 * Reads and saves a project's compile settings and gathers what a compile needs from the store.
 * Saving works on the text of the project file and replaces store.config last, so a failed step
 * leaves the settings in memory as they were. Gathering checks the target first, resolves the
 * preset's scope against the binder tree, then looks up the document behind each leaf unit.
 */
#include "core/export/project_compile.hpp"

#include "core/collections/evaluate.hpp"
#include "core/export/config_yaml.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/project_file/compile_target.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::project {

CompileConfig compile_config(const ProjectStore& store) { return export_::read_compile_config(store.config); }

Result<CompileConfig> set_compile_config(ProjectStore& store, CompileConfig config) {
  CompileConfig normal = TRY(export_::validate_compile_config(std::move(config)));
  // From the read to the write under the write lock: the presets are set
  // in the file as it is now, whatever another program saved into it.
  const WriteLock lock = TRY(lock_writes(store.files, format::kProjectFile));
  std::string text = TRY(read_bytes(store.files, format::kProjectFile));
  std::string next = TRY(export_::compile_config_text(text, normal));
  // Parsed before the write, so text that does not parse leaves both the file and store.config
  // unchanged.
  ProjectConfig stored = TRY(parse_project_file(next));
  // Equal text skips the write, yet the store still takes the parsed config, since another program
  // may have changed the file.
  if (next != text) TRY(write_file(store.files, format::kProjectFile, next));
  store.config = std::move(stored);
  return export_::read_compile_config(store.config);
}

Result<export_::CompileInput> compile(const ProjectStore& store, const std::filesystem::path& target,
                                      const CompilePreset& preset) {
  TRY(check_compile_target(store.files.root, target));
  BinderTree tree = store::binder_tree(store.index);
  std::optional<std::vector<std::string>> collection;
  if (auto* c = std::get_if<CompileScope::Collection>(&preset.scope.value)) {
    auto ids = collections::collection_doc_ids(store, c->id);
    // A collection that is not found is no error here: `collection` stays empty and goes to
    // resolve_compile_scope like that. Other errors end the compile.
    if (ids)
      collection = std::move(*ids);
    else if (ids.error().kind() != CoreError::Kind::NotFound)
      return fail(ids.error());
  }
  export_::ResolvedScope scope = TRY(export_::resolve_compile_scope(tree.manuscript, preset.scope, collection));
  export_::CompileInput input;
  for (const std::string& id : export_::collect_leaf_units(scope.entries)) {
    const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
    const DocEntry* doc = TRY(binder::require_document(*entry));
    input.docs.emplace(id, export_::CompileDoc{doc->body, entry->path});
  }
  input.project_id = store.config.id;
  input.title = store.config.title;
  input.lang = store.config.lang;
  // Moved only now, because the loop above reads scope.entries.
  input.entries = std::move(scope.entries);
  input.left_out = scope.left_out;
  input.root = store.files.root;
  input.author = compile_config(store).author;
  input.comments = preset.comments;
  input.suggestions = preset.suggestions;
  return input;
}

}  // namespace zazuv::project
