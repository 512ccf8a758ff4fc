#pragma once
// The in-memory binder of the open project: every folder and document of the
// manuscript, the trash, the codex kinds and the research folder, with its
// place in the tree and its metadata as read from disk.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/project/records/index_records.hpp"
#include "core/project/records/doc_meta.hpp"

namespace zazuv {

struct ProjectFiles;

// A document as read: the head of its file (byte-order mark and front-matter
// block), its metadata, its body, the body's content hash and counts.
struct DocEntry {
  std::string head;
  FrontMatter front;
  std::string body;
  std::string hash;
  Counts counts;
};

// A folder's metadata with the text of its `_folder.yaml` (empty when there
// is none); `no_folder_file` marks a record made up by the reconcile.
struct FolderPart {
  FolderMeta meta;
  std::string file_text;
  bool no_folder_file = false;
};

struct IndexEntry {
  std::string id;
  std::string path;                     // project-relative, '/'-separated
  std::vector<std::string> children;    // ids in binder order
  std::optional<std::string> parent;
  std::variant<FolderPart, DocEntry> part;
  bool in_trash = false;
  bool order_pending = false;  // the settled order differs from the stored one

  bool is_doc() const { return std::holds_alternative<DocEntry>(part); }
  const DocEntry* doc() const { return std::get_if<DocEntry>(&part); }
  DocEntry* doc() { return std::get_if<DocEntry>(&part); }
  const FolderPart* folder() const { return std::get_if<FolderPart>(&part); }
  FolderPart* folder() { return std::get_if<FolderPart>(&part); }
  // The front matter of a document, or the folder record's.
  const FrontMatter& front() const;
};

struct BinderIndex {
  std::string root;                 // the manuscript root's id
  std::vector<std::string> trash;   // top-level trashed ids, in order
  std::unordered_map<std::string, IndexEntry> entries;
};

namespace store {

Result<const IndexEntry*> node_by_id(const BinderIndex& index, std::string_view id);
Result<IndexEntry*> node_by_id_mut(BinderIndex& index, std::string_view id);
std::optional<std::string> id_by_path(const BinderIndex& index, std::string_view path);
void set_children(BinderIndex& index, std::string_view id, std::vector<std::string> children);
// Re-files a node: out of its parent's children and the trash list; with no
// new parent it is appended to the trash list. The caller places it among
// the new parent's children.
void set_parent(BinderIndex& index, std::string_view id, std::optional<std::string> parent);
Counts node_counts(const BinderIndex& index, std::string_view id);
Counts manuscript_counts(const BinderIndex& index);

}  // namespace store

namespace binder {

bool is_within(const BinderIndex& index, std::string_view id, std::string_view ancestor);
std::vector<std::string> manuscript_doc_ids(const BinderIndex& index);
void collect_doc_ids(const BinderIndex& index, std::string_view id, std::vector<std::string>& out);
std::string file_name(const IndexEntry& entry);
std::string node_title(const IndexEntry& entry);
// A folder's own metadata file, beside its children.
inline constexpr std::string_view kFolderFile = "_folder.yaml";

std::string join_path(std::string_view folder, std::string_view name);
// The document commands' view of a node: its index id (not the stored one),
// its display title, and the rest of its metadata as stored.
DocMeta doc_meta(const IndexEntry& entry);

// The name a moved node is made unique under: a document's file name less
// ".md" with the extension ".md"; a folder's whole name with none.
struct SplitName {
  std::string stem;
  std::string extension;
  bool operator==(const SplitName&) const = default;
};
SplitName split_doc_name(const IndexEntry& entry);

// True when a path taken from a stored record may be written through: plain
// components only, and no leading part of it a link.
Result<bool> is_safe_relative_path(const ProjectFiles& files, std::string_view path);
Result<const IndexEntry*> require_folder(const BinderIndex& index, std::string_view id);
Result<const DocEntry*> require_document(const IndexEntry& entry);

}  // namespace binder

namespace project {

// A body's hash and its word and character counts.
struct BodyMeasure {
  std::string hash;
  Counts counts;
};
BodyMeasure measure_body(std::string_view body);

// The entry of a document read from disk.
DocEntry make_doc_entry(std::string head, FrontMatter front, std::string body);
// The same with the body measured already.
DocEntry make_doc_entry(std::string head, FrontMatter front, std::string body, BodyMeasure measure);
// Adds the text to the set; true when it was there already.
template <typename Set>
bool already_seen(Set& seen, const std::string& text) {
  return !seen.insert(text).second;
}

}  // namespace project

}  // namespace zazuv
