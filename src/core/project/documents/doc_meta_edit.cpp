/*
 * Changes a node's metadata by reading its file, letting a callback alter the parsed record, and
 * writing the file back. Both the document and the folder path try a line-by-line edit first, fall
 * back to rendering the metadata whole, and parse the outcome before it may reach the disk.
 * edit_node_meta takes the write lock and picks the path; set_doc_meta turns a patch into the
 * callback and reloads the index entry afterwards, since the edit leaves the index as it was.
 */
#include "core/project/documents/doc_meta_edit.hpp"

#include <fmt/format.h>

#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/timeline/story_date_step.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/documents/doc_command.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/kinds/node_kind.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/watch/catch_up.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv {

namespace format {

namespace {

// An absent change passes both tests by and leaves the field alone; null clears it and a value
// replaces it.
void apply_text(std::optional<std::string>& field, const json::Tristate<std::string>& change) {
  if (change.is_null()) field.reset();
  if (change.has_value()) field = change.value();
}

}  // namespace

void apply_meta_patch(FrontMatter& record, const MetaPatch& patch) {
  apply_text(record.label, patch.label);
  apply_text(record.status, patch.status);
  apply_text(record.synopsis, patch.synopsis);
  // The list is replaced, not merged: an empty list in the patch removes every keyword.
  if (patch.keywords) record.keywords = *patch.keywords;
  if (patch.target.is_null()) record.target.reset();
  if (patch.target.has_value()) record.target = patch.target.value();
  if (patch.meta) {
    for (const auto& [key, value] : *patch.meta) {
      if (value.is_null()) {
        record.meta.erase(key);
      } else {
        record.meta[key] = value;
      }
    }
  }
  // `compile` is true unless stored false, so true and null both clear it.
  if (patch.compile.has_value() && !patch.compile.value()) {
    record.extra["compile"] = yaml::Generic::of_bool(false);
  } else if (!patch.compile.is_absent()) {
    // An absent `compile` reaches neither branch, so a stored false survives a patch that does not
    // mention it.
    record.extra.erase("compile");
  }
}

}  // namespace format

namespace project {

namespace {


// Works on the folder file as the disk holds it, or on the index's record when there is no file. A
// file that does not parse is an error, so its contents are never replaced by a fresh rendering.
Result<void> set_folder_meta(ProjectStore& store, const IndexEntry& entry, std::string_view path,
                             const MetaChange& change, WhileFirstSync first_sync) {
  if (codex::is_codex_path(entry.path)) return fail(CoreError::Invalid("Codex folders have no metadata"));
  if (research::node_in_research(store.index, entry.id)) {
    return fail(CoreError::Invalid("the research folder has no metadata"));
  }
  const std::string file = binder::join_path(path, binder::kFolderFile);
  auto current = TRY(read_optional(store.files, file));
  FolderMeta old_meta;
  if (current) {
    auto parsed = binder::parse_folder_file(*current);
    if (!parsed) return fail(format_error(store.files, file, std::move(parsed).error()));
    old_meta = std::move(*parsed);
  } else {
    // The order is taken from the children the index holds, so that the first file written for
    // this folder records their present order instead of an empty one.
    old_meta = entry.folder()->meta;
    old_meta.order = entry.children;
  }
  FolderMeta new_meta = old_meta;
  change(new_meta.front);

  if (!current) {
    if (store.first_sync_pending) {
      if (first_sync == WhileFirstSync::skip) return {};
      return fail(CoreError::BusyMessage("this folder waits for the first sync to finish; try again in a moment"));
    }
    // No comparison with the old record comes before this: a missing file is created even when the
    // change altered nothing.
    const std::string fresh = binder::render_folder_file(new_meta);
    if (auto reread = binder::parse_folder_file(fresh); !reread) return fail(CoreError::Invalid(reread.error()));
    return write_file(store.files, file, fresh);
  }
  if (new_meta == old_meta) return {};
  // Empty when the edit cannot be made line by line, for instance when a new value does not fit on
  // one line; the whole file is then rendered from the record, and the writer's own layout is
  // lost.
  std::optional<std::string> text = frontmatter::edit_yaml_in_place(*current, old_meta, new_meta);
  if (!text) {
    util::warn(fmt::format("{} re-serialised", display_path(store.files, file)));
    text = binder::render_folder_file(new_meta);
  }
  // A value the reader would refuse (one nested too deep) is never stored:
  // the folder would lose its metadata at the next open.
  if (auto reread = binder::parse_folder_file(*text); !reread) return fail(CoreError::Invalid(reread.error()));
  return write_file(store.files, file, *text);
}

// Works on the document's bytes as read here, not on the index. Front matter that does not parse
// ends in an error with the file untouched.
Result<void> set_document_meta(ProjectStore& store, const IndexEntry& entry, std::string_view path,
                               const MetaChange& change) {
  const std::string text = TRY(read_bytes(store.files, path));
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(format_error(store.files, path, parsed.error().text()));
  FrontMatter new_meta = parsed->meta;
  change(new_meta);
  if (new_meta == parsed->meta) return {};

  const std::optional<CodexKind> kind = codex::node_kind(entry);
  // The key table gives the line editor the written order of the keys this kind of document owns;
  // a codex entry has more of them than a plain document.
  const std::span<const std::string_view> keys =
      kind ? std::span<const std::string_view>(frontmatter::kCodexEntryKeys) : std::span<const std::string_view>(frontmatter::kDocKeys);
  std::optional<std::string> edited = frontmatter::edit_doc_in_place(text, parsed->meta, new_meta, keys);
  if (!edited) {
    util::warn(fmt::format("{}: frontmatter re-serialised", display_path(store.files, path)));
    // Only the front matter is built anew. The body is appended as it was split off, so the
    // fallback costs the formatting of the metadata and not the text.
    const std::string block = kind ? codex::build_front_matter(store, new_meta, *kind, binder::node_title(entry))
                                   : frontmatter::render_meta(new_meta);
    edited = block + std::string(parsed->split.body);
  }
  // A value the reader would refuse (one nested too deep) is never stored:
  // the document would drop out of the binder at the next open.
  if (auto reread = frontmatter::parse(*edited); !reread) return fail(CoreError::Invalid(reread.error().message));
  return write_file(store.files, path, *edited);
}

}  // namespace

Result<void> edit_node_meta(ProjectStore& store, const IndexEntry& entry, std::string_view path,
                            const MetaChange& change, WhileFirstSync first_sync) {
  // The file is read, edited and written whole: a body another program
  // writes meanwhile would be put back to the one read.
  const bool at_own_path = path == entry.path;
  // Copied before the catch-up, because `entry` may refer into the index that catch_up changes;
  // from there on the node is looked up by this id.
  const std::string id = entry.id;
  const WriteLock lock = TRY(lock_writes(store.files, path));
  if (store.files.binder_behind) {
    // Another program moved something since the caller looked: the node is
    // edited where it is now.
    catch_up(store);
    const IndexEntry* now = TRY(store::node_by_id(store.index, id));
    // A caller that passed the node's own path follows a move: given "a/x.md" for a node now at
    // "b/x.md", the edit goes to "b/x.md". A path that differed from the entry's from the start is
    // kept as given.
    const std::string now_path = at_own_path ? now->path : std::string(path);
    if (now->is_doc()) return set_document_meta(store, *now, now_path, change);
    return set_folder_meta(store, *now, now_path, change, first_sync);
  }
  if (entry.is_doc()) return set_document_meta(store, entry, path, change);
  return set_folder_meta(store, entry, path, change, first_sync);
}

// Runs in a fixed order: adjust the patch, edit the file, reload the entry, answer from the index.
// Without the reload the answer would show the metadata from before the edit.
Result<DocMeta> set_doc_meta(ProjectStore& store, std::string_view id, const MetaPatch& given) {
  const IndexEntry* entry = TRY(find_node(store, id));
  // A copy, so that the story date step can work on the patch while the caller's stays as given.
  MetaPatch patch = given;
  if (entry->is_doc()) timeline::keep_story_date_in_step(store, entry->front().meta, patch);
  // The patch is applied to the record parsed from the file, so a field another program changed on
  // disk is kept unless the patch names it.
  TRY(edit_node_meta(store, *entry, entry->path, [&](FrontMatter& fm) { format::apply_meta_patch(fm, patch); }));
  TRY(load_doc(store, id));
  // Looked up again, since the pointer from before may not outlast the edit and the reload.
  entry = TRY(store::node_by_id(store.index, id));
  return binder::doc_meta(*entry);
}

Result<DocMeta> doc_set_meta_op(ProjectHandle& handle, std::string_view id, const MetaPatch& patch) {
  return run_doc_command(handle, id, [&](ProjectStore& store) { return set_doc_meta(store, id, patch); });
}

}  // namespace project

}  // namespace zazuv
