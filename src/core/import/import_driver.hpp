#pragma once
// An import from start to end: both paths checked, the source read into a
// batch, the new project created and the batch written into it, the report
// written. Nothing is written before the reader is done; after that, any
// failure removes what the import made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/import/import_batch.hpp"
#include "core/import/import_records.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::import {

Result<ImportReport> run_import(FileAccessPtr fs, ImportKind kind, std::string_view source, std::string_view dest,
                                std::string_view lang, const ProgressFn& progress);

// The refusal of one of the codes not_absolute, nested, not_scrivener,
// not_folder, scrivener_2, no_scrivx.
CoreError refusal(std::string_view code);

// The lexical normal form, resolved through the nearest existing ancestor.
std::filesystem::path comparable_path(const std::filesystem::path& path);
// Component by component, so equal paths count.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

struct ItemCounts {
  std::uint32_t docs = 0;
  std::uint32_t folders = 0;
};
ItemCounts count_items(const std::vector<ImportItem>& items);

struct WrittenItem {
  std::string file_name;
  std::string id;
};
// Files to write together: project-relative path, bytes.
using PendingWrites = std::vector<std::pair<std::string, std::string>>;
// What writing the new project's trees takes, made afterwards in one go:
// the folders, each after its parent, and the files.
struct PendingTree {
  std::vector<std::string> folders;
  PendingWrites files;
  // The documents among the files that came from a source path: the file's
  // index, its path in the source, and where its body begins in the text.
  struct Doc {
    std::size_t file = 0;
    std::string source;
    std::size_t body_at = 0;
  };
  std::vector<Doc> docs;
};
// One folder level of the new project; sub-folders recursively, each new
// and empty. `taken_names` are the names the folder holds already, in the
// form fold_name gives. Nothing is written: what is to be made goes into
// `out`.
std::vector<WrittenItem> plan_tree(std::unordered_set<std::string>& taken_ids, std::string_view folder,
                                   const std::vector<ImportItem>& items, const std::optional<std::string>& trashed_from,
                                   std::unordered_set<std::string> taken_names, PendingTree& out);
// Each planned document's links to the other documents pointed at the files
// they are written to; links to documents that did not come across are
// added to `issues`.
void relink_documents(PendingTree& tree, std::vector<ImportIssue>& issues);
// The body with every well-formed picture placeholder replaced by the link
// from the document at `doc_path` to the staged picture.
std::string resolve_placeholders(std::string_view body, std::string_view doc_path);

// Removes the path and everything below it without following links;
// failures are only warned.
void remove_tree(const FileAccess& fs, const std::filesystem::path& path);
// True when base/names[0], base/names[0]/names[1], ... is a link on the way;
// a failed test other than a missing path counts as a link.
bool has_link(const FileAccess& fs, const std::filesystem::path& base, const std::vector<std::string>& names);
bool is_safe_name(std::string_view name);
// Lower-cased, when 1 to 10 ASCII letters or digits.
std::optional<std::string> normalize_extension(std::string_view ext);
// The text with every ill-formed UTF-8 part replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zazuv::import
