#include "core/project/binder/folder_order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/project/kinds/codex_kind.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"

namespace zazuv::project {

namespace {

bool holds(const std::vector<std::string>& list, std::string_view id) {
  return std::ranges::find(list, id) != list.end();
}

// Where `changed` goes among `merged`: as it stands in `wanted`, first when
// it comes first there, last when it comes last, else after the nearest
// child before it that `merged` still holds.
std::size_t place_of(const std::vector<std::string>& merged, const std::vector<std::string>& wanted,
                     std::string_view changed) {
  const auto at = std::ranges::find(wanted, changed);
  if (at == wanted.begin()) return 0;
  if (at + 1 == wanted.end()) return merged.size();
  for (auto before = at; before != wanted.begin();) {
    --before;
    if (auto found = std::ranges::find(merged, *before); found != merged.end()) {
      return static_cast<std::size_t>(found - merged.begin()) + 1;
    }
  }
  return 0;
}

// The order to store: the one the file holds now with this change made in
// it. `wanted` is the order the caller worked out from the index, `changed`
// the child it placed there or took out. What another program changed in
// the file since the index read it stays: a child it added is kept where
// it put it, one it took out is not brought back. Ids the index read in the
// file without finding such a child are dropped, and children the file
// never listed (the index placed them by name) follow at the end, as the
// index shows them.
std::vector<std::string> merged_order(const std::vector<std::string>& on_disk, const IndexEntry& entry,
                                      const std::vector<std::string>& wanted, std::string_view changed) {
  using Ids = std::unordered_set<std::string_view>;
  const std::vector<std::string>& read_order = entry.folder()->meta.order;
  const Ids read(read_order.begin(), read_order.end());
  const Ids children(entry.children.begin(), entry.children.end());
  const Ids listed(on_disk.begin(), on_disk.end());
  Ids taken;
  std::vector<std::string> merged;
  for (const std::string& id : on_disk) {
    if (id == changed || (read.contains(id) && !children.contains(id)) || !taken.insert(id).second) continue;
    merged.push_back(id);
  }
  for (const std::string& id : wanted) {
    if (id != changed && !read.contains(id) && !listed.contains(id) && taken.insert(id).second) merged.push_back(id);
  }
  if (holds(wanted, changed)) {
    const std::size_t at = place_of(merged, wanted, changed);
    merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(at), std::string(changed));
  }
  return merged;
}

struct NewFolderText {
  std::string text;
  std::vector<std::string> order;
};

// The new text of the folder file and the order it holds; none when nothing
// is to be written.
Result<std::optional<NewFolderText>> new_folder_text(const ProjectStore& store, const IndexEntry& entry,
                                                     const std::string& file, const std::vector<std::string>& order,
                                                     std::string_view changed) {
  // A document has no folder file below it (reading one fails as "not a
  // directory", not as missing).
  const FolderPart* folder = entry.folder();
  if (!folder) return fail(CoreError::Invalid(entry.id + " is not a folder"));
  auto current = TRY(read_optional(store.files, file));
  if (!current) {
    // A folder file may still be on its way from another computer.
    if (store.first_sync_pending) return std::optional<NewFolderText>();
    util::warn(fmt::format("wrote the missing {}", display_path(store.files, file)));
    FolderMeta meta = folder->meta;
    meta.order = order;
    return std::optional(NewFolderText{binder::render_folder_file(meta), order});
  }
  auto meta = binder::parse_folder_file(*current);
  std::optional<std::string> text;
  std::vector<std::string> merged = order;
  if (!meta) {
    // An order that cannot be read cannot be merged: the caller's goes in
    // where the line can be edited in place.
    text = format::set_order_in_place(*current, order);
    if (!text) return fail(format_error(store.files, file, std::move(meta).error()));
  } else {
    merged = merged_order(meta->order, entry, order, changed);
    text = format::set_order_in_place(*current, merged);
    if (!text) {
      meta->order = merged;
      text = binder::render_folder_file(*meta);
    }
  }
  if (*text == *current) return std::optional<NewFolderText>();
  return std::optional(NewFolderText{std::move(*text), std::move(merged)});
}

}  // namespace

Result<void> write_folder_order(ProjectStore& store, std::string_view folder_id, const std::vector<std::string>& order,
                                std::string_view changed) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, folder_id));
  if (codex::is_codex_path(entry->path) || research::node_in_research(store.index, folder_id)) return {};
  const std::string file = binder::join_path(entry->path, "_folder.yaml");
  // From the read to the rename: the order is worked out from the file as
  // it is now, so an entry another program has just added stays in it.
  const WriteLock lock = TRY(lock_writes(store.files, file));
  auto made = TRY(new_folder_text(store, *entry, file, order, changed));
  if (!made) return {};
  TRY(write_file(store.files, file, made->text));
  IndexEntry* target = TRY(store::node_by_id_mut(store.index, folder_id));
  target->order_pending = false;
  if (FolderPart* folder = target->folder()) {
    folder->meta.order = std::move(made->order);
    folder->file_text = std::move(made->text);
    folder->no_folder_file = false;
  }
  return {};
}

}  // namespace zazuv::project
