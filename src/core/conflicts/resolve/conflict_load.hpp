#pragma once
// One conflict read whole from ".zazuv/conflicts" and the project folder:
// both texts, the copy's record, a saved resolution, a folder conflict's
// children and orders, whether the target may be written, and the state
// hash that every comparison and choice is checked against.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/conflicts/compare_records.hpp"
#include "core/project/conflicts/conflict_scan.hpp"
#include "core/project/conflicts/progress_record.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::conflicts {

struct LoadedConflict {
  std::vector<ConflictEntry> listing;  // the whole folder as listed while loading
  ConflictInfo info;
  std::optional<std::string> mine;  // the target's bytes; none when missing or not read
  std::optional<std::string> mine_hash;
  std::optional<std::string> theirs;  // the copy's bytes; none when missing
  std::optional<std::string> theirs_hash;
  std::optional<std::string> record_hash;  // of the record's bytes
  bool record_names_id = false;            // the record stores the conflict's document id
  std::optional<Progress> saved;
  bool saved_applied = false;     // its phase is past Prepared
  bool saved_unreadable = false;  // a saved resolution is there but does not read
  std::vector<Child> children;    // of a folder conflict's folder
  std::optional<ConflictFolderCompare> folder;
  bool target_safe = false;  // a path outside the program's own folders, no link on the way
  bool writable = false;
  std::optional<std::string> parent_id;
  std::string state_hash;
};

// The folder part of a project-relative path; empty at the root.
std::string_view folder_of(std::string_view path);
// ".zazuv/conflicts/{name}".
std::string stored_path(std::string_view name);

// NotFound "that conflict copy" for an id that holds "/", is unsafe or is
// not listed.
Result<LoadedConflict> load_conflict(const ProjectStore& store, std::string_view id);

// hash_hex of the compact JSON [instance, state hash].
std::string revision_of(const LoadedConflict& conflict, std::string_view instance);

// A document's body after its front matter; any other file whole.
std::string comparable_text(ConflictKind kind, std::string_view text);

// The child order of one side of a folder conflict.
ConflictOrder parse_order_file(const std::optional<std::string>& text, const std::vector<Child>& children);

// True when the two texts, each read as a YAML mapping without its "order"
// key, differ (a missing text or one that is no mapping counts as nothing).
bool folder_metadata_changed(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace zazuv::conflicts
