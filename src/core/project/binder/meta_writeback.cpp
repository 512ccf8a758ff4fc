/*
 * Applies the caller's change to a copy of the metadata as the file holds it now, then compares
 * the copy with what was read to decide whether to write. Starting from the file instead of the
 * index keeps edits another program made since the last scan. Documents and folders take separate
 * routes because a folder's file may be missing and some folders may not have one at all. A file
 * that cannot be parsed makes the call fail before anything is written.
 */
#include "core/project/binder/meta_writeback.hpp"

#include <span>

#include <fmt/format.h>

#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/kinds/node_kind.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/binder/node_scope.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::binder {

namespace {

Result<void> write_document(ProjectStore& store, const IndexEntry& entry, const std::function<void(FrontMatter&)>& change) {
  const std::string text = TRY(project::read_bytes(store.files, entry.path));
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(project::format_error(store.files, entry.path, parsed.error().text()));
  FrontMatter updated = parsed->meta;
  change(updated);
  std::string out = text;
  if (updated != parsed->meta) {
    // A codex entry has its own list of keys for the in-place edit and its own renderer for the
    // fallback, so the kind is settled before either is tried.
    const std::optional<CodexKind> kind = codex::node_kind(entry);
    const std::span<const std::string_view> keys = kind ? std::span<const std::string_view>(frontmatter::kCodexEntryKeys)
                                                        : std::span<const std::string_view>(frontmatter::kDocKeys);
    if (auto edited = frontmatter::edit_doc_in_place(text, parsed->meta, updated, keys)) {
      out = std::move(*edited);
    } else {
      util::warn(fmt::format("{}: frontmatter re-serialised", project::display_path(store.files, entry.path)));
      const std::string block = kind ? codex::build_front_matter(store, updated, *kind, node_title(entry))
                                     : frontmatter::render_meta(updated);
      // Only the front matter is rendered anew; the body is carried over from the parse.
      out = block + std::string(parsed->split.body);
    }
    TRY(project::write_file(store.files, entry.path, out));
  }
  return {};
}

Result<void> write_folder(ProjectStore& store, const IndexEntry& entry, const std::function<void(FrontMatter&)>& change,
                          WhileFirstSync first_sync) {
  // Both refusals come before the file is looked for; otherwise the missing-file branch below
  // would create a `_folder.yaml` in a folder that keeps none.
  if (codex::is_codex_path(entry.path)) return fail(CoreError::Invalid("Codex folders have no metadata"));
  if (research::node_in_research(store.index, entry.id)) return fail(CoreError::Invalid("the research folder has no metadata"));
  // Dereferenced unchecked: write_meta_change sends documents elsewhere, so the entry here is a
  // folder.
  const FolderPart& part = *entry.folder();
  const std::string file = join_path(entry.path, "_folder.yaml");
  const std::optional<std::string> text = TRY(project::read_optional(store.files, file));
  if (!text) {
    if (store.first_sync_pending) {
      // Skipping reports success although the change was not stored, so the caller cannot tell it
      // from a write.
      if (first_sync == WhileFirstSync::skip) return {};
      return fail(CoreError::BusyMessage("this folder waits for the first sync to finish; try again in a moment"));
    }
    // With no file to start from, the index's record is used, and the order is filled from the
    // current children so the new file lists them as the index does. This branch writes even when
    // the change alters nothing.
    FolderMeta updated = part.meta;
    updated.order = entry.children;
    change(updated.front);
    return project::write_file(store.files, file, render_folder_file(updated));
  }
  auto parsed = parse_folder_file(*text);
  if (!parsed) return fail(project::format_error(store.files, file, parsed.error()));
  FolderMeta updated = *parsed;
  change(updated.front);
  if (updated == *parsed) return {};
  std::optional<std::string> out = frontmatter::edit_yaml_in_place(*text, *parsed, updated);
  if (!out) {
    util::warn(fmt::format("{} re-serialised", project::display_path(store.files, file)));
    out = render_folder_file(updated);
  }
  return project::write_file(store.files, file, *out);
}

}  // namespace

// `first_sync` matters only for folders; a document is read and written the same way whatever its
// value.
Result<void> write_meta_change(ProjectStore& store, std::string_view id,
                               const std::function<void(FrontMatter&)>& change, WhileFirstSync first_sync) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  if (entry->is_doc()) return write_document(store, *entry, change);
  return write_folder(store, *entry, change, first_sync);
}

}  // namespace zazuv::binder
