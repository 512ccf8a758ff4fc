#pragma once
// Walks the project folder and builds the binder index from what is on disk.
// The previous index (on a rescan) only keeps the last good version of a file
// that can no longer be read, gives an id back to a node at the same path
// that lost its own, and decides which of two nodes claiming one id keeps it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::reconcile {

inline constexpr std::string_view kResearchId = "research-folder";
inline constexpr std::string_view kResearchTitle = "Research";
// A temporary file older than this is a write that never finished.
inline constexpr std::int64_t kOrphanSeconds = 60;

struct ReconcileOutcome {
  BinderIndex index;
  bool incomplete = false;  // some file could not be read, or an id not written
};

// `listings`, when given, holds folders' listings made just before by this
// open, which the walk takes instead of listing those folders again.
Result<ReconcileOutcome> reconcile_project(ProjectFiles& files, std::filesystem::file_time_type now,
                                           const BinderIndex* previous,
                                           const project::FolderListings* listings = nullptr);

// Names that never become binder nodes: hidden, "~" backups, the folder
// file, conflict copies, temporary names (files and folders alike: a folder
// is made under one before it is moved to its own), and files other than
// ".md".
bool is_skipped_name(std::string_view name, bool is_folder);
bool is_conflict_copy_name(std::string_view name);
// A listed entry of the folder that the walk leaves out: a skipped name, or
// a file that is a device-suffix copy of another.
bool is_skipped_entry(const ProjectFiles& files, std::string_view folder, std::string_view name, bool is_folder);
// Files a document just written into an indexed folder where a rescan
// would settle it: among the children its stored order does not name, by
// lower-cased then exact file name, with the folder's order record brought
// along. False, changing nothing, when the folder is not indexed, the
// document is already there, or the folder's stored order names it.
bool file_new_document(BinderIndex& index, IndexEntry node);
// Takes back what file_new_document did for `id`, for a document whose file
// never arrived: the entry, its place among the folder's children and in an
// order the folder keeps without a record, and the folder's order_pending
// mark as it stood before (`order_pending_before`).
void unfile_new_document(BinderIndex& index, std::string_view id, bool order_pending_before);
// The path without a trailing ".md", compared component by component.
bool order_key_less(std::string_view a, std::string_view b);

}  // namespace zazuv::reconcile
