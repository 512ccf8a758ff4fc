#pragma once
// Changing the metadata of one binder node: a document's front matter or a
// folder's `_folder.yaml`, edited line by line where the writer's file
// allows it and rewritten whole (with a warning) where it does not.

#include <functional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/doc_meta.hpp"
#include "core/project/records/meta_patch.hpp"

namespace zazuv {

namespace frontmatter {
// The keys a codex entry's front matter owns, in written order.
inline constexpr std::string_view kCodexEntryKeys[] = {
    "id",     "title",  "kind",     "aliases",  "summary", "tint",     "portrait", "portrait_focus", "link",
    "name",   "family", "meta",     "label",    "status",  "synopsis", "keywords", "target",         "trashed_from"};
}  // namespace frontmatter

namespace format {
// Label, status and synopsis, keywords, target, each `meta` entry in key
// order (null removes the key), then compile (false stores `compile: false`,
// true or null removes the key).
void apply_meta_patch(FrontMatter& record, const MetaPatch& patch);
}  // namespace format

namespace project {

using MetaChange = std::function<void(FrontMatter&)>;

// What to do with a folder whose `_folder.yaml` is missing while the first
// sync is pending: refuse with the busy message (a rename, a metadata
// edit), or write nothing (trashing and restoring).
enum class WhileFirstSync { refuse, skip };

// With the lock held: changes the metadata of the node whose file lies at
// `path` (a document's, or a folder's `_folder.yaml` below it), applied to
// the file as the disk holds it under the write lock. Refused for the codex
// folders and the research folder; a missing folder file is written whole
// (or as `first_sync` says while the first sync is pending); an unchanged
// record writes nothing. The index is not reloaded.
Result<void> edit_node_meta(ProjectStore& store, const IndexEntry& entry, std::string_view path,
                            const MetaChange& change, WhileFirstSync first_sync = WhileFirstSync::refuse);
// With the lock held: applies the patch and answers the node's metadata as
// it reads back from disk. An unchanged record writes nothing.
Result<DocMeta> set_doc_meta(ProjectStore& store, std::string_view id, const MetaPatch& patch);
// The command: locks the store, sets, and finishes as every document command.
Result<DocMeta> doc_set_meta_op(ProjectHandle& handle, std::string_view id, const MetaPatch& patch);

}  // namespace project

}  // namespace zazuv
