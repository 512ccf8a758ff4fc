/*
 * Puts one replaced title or synopsis into the metadata file at the given path; edit_node_meta
 * does the locking, and refuses a folder without a file during the first sync.
 */
#include "core/project/documents/replace_meta.hpp"

#include "core/project/documents/doc_meta_edit.hpp"

namespace zazuv::replace {

Result<void> apply_in_document(ProjectStore& store, std::string_view id, std::string_view path,
                               std::string_view text, MetaField field) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  return project::edit_node_meta(store, *entry, path, [&](FrontMatter& fm) {
    (field == MetaField::title ? fm.title : fm.synopsis) = std::string(text);
  });
}

}  // namespace zazuv::replace
