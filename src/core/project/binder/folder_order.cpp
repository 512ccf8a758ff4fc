#include "core/project/binder/folder_order.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/project/kinds/codex_kind.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"

namespace zazuv::project {

namespace {

// The new text of the folder file; none when nothing is to be written.
Result<std::optional<std::string>> new_folder_text(const ProjectStore& store, const IndexEntry& entry,
                                                   const std::string& file, const std::vector<std::string>& order) {
  // A document has no folder file below it (reading one fails as "not a
  // directory", not as missing).
  const FolderPart* folder = entry.folder();
  if (!folder) return fail(CoreError::Invalid(entry.id + " is not a folder"));
  auto current = TRY(read_optional(store.files, file));
  if (!current) {
    // A folder file may still be on its way from another computer.
    if (store.first_sync_pending) return std::optional<std::string>();
    util::warn(fmt::format("wrote the missing {}", display_path(store.files, file)));
    FolderMeta meta = folder->meta;
    meta.order = order;
    return std::optional<std::string>(binder::render_folder_file(meta));
  }
  std::optional<std::string> text = format::set_order_in_place(*current, order);
  if (!text) {
    auto meta = binder::parse_folder_file(*current);
    if (!meta) return fail(format_error(store.files, file, std::move(meta).error()));
    meta->order = order;
    text = binder::render_folder_file(*meta);
  }
  if (*text == *current) return std::optional<std::string>();
  return text;
}

}  // namespace

Result<void> write_folder_order(ProjectStore& store, std::string_view folder_id,
                                const std::vector<std::string>& order) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, folder_id));
  if (codex::is_codex_path(entry->path) || research::node_in_research(store.index, folder_id)) return {};
  const std::string file = binder::join_path(entry->path, "_folder.yaml");
  auto text = TRY(new_folder_text(store, *entry, file, order));
  if (!text) return {};
  TRY(write_file(store.files, file, *text));
  IndexEntry* target = TRY(store::node_by_id_mut(store.index, folder_id));
  target->order_pending = false;
  if (FolderPart* folder = target->folder()) {
    folder->meta.order = order;
    folder->file_text = std::move(*text);
    folder->no_folder_file = false;
  }
  return {};
}

}  // namespace zazuv::project
