/*
 * Recognises conflict copies among the project's files and moves each into the conflicts folder
 * with a record beside it. take_in_copies walks the tree through list_project_files and hands the
 * paths to store_conflict_copies, which asks detect_copy about each and lets store_one do the
 * move. Two name forms are settled by the name alone, while the device-suffix form also reads the
 * disk to confirm its target. A failure on one folder or copy is logged and the rest carries on.
 */
#include "core/project/conflicts/copy_store.hpp"

#include <fmt/format.h>

#include <random>

#include "base/fs/file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/conflicts/copy_name.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/hooks/conflicts_hooks.hpp"
#include "core/project/frontmatter/front_parse.hpp"

namespace zazuv::conflicts {
namespace {

// Both parts are views into the path that was split, so they must not outlive it. A path without a
// slash has an empty folder.
struct SplitPath {
  std::string_view folder;
  std::string_view name;
};

SplitPath split_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool has_hidden_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    // The min turns "not found" into the path's length, so the last component is checked too. For
    // "a/.b/c" the starts are 0 and 2, and the dot at 2 ends the search. An empty component, as
    // after a trailing slash, is skipped by end > start, which also keeps path[start] in range.
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start && path[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

// A failed stat counts the same as a missing file: not a plain file.
bool is_plain_file(const Result<std::optional<DirEntry>>& st) { return st && *st && !(*st)->is_dir; }

// Tries the shortest cut first, since the candidates come left to right, and returns the first
// that passes every test.
std::optional<std::string> onedrive_target(const ProjectFiles& files, std::string_view path, SplitPath split) {
  for (const std::string& candidate : onedrive_candidates(split.name)) {
    const std::string target = binder::join_path(split.folder, candidate);
    if (kind_of_path(target) == ConflictKind::Other) continue;
    if (!is_plain_file(project::stat(files, target))) continue;
    // A target whose name carries no id is accepted because it exists: "collections-LAPTOP.yaml"
    // beside "collections.yaml" needs no further proof.
    if (!is_tracked_name(candidate)) return target;
    // Only a file that stores the same id as the copy is its original:
    // "Part-One.md" beside an unrelated "Part.md" stays a document.
    const auto target_id = read_stored_id(files, target);
    // The target's id must be present before the two are compared, because two files without ids
    // would otherwise compare equal and pass as copy and original.
    if (target_id && read_stored_id(files, path) == target_id) return target;
  }
  return std::nullopt;
}

std::string lower(std::string_view s) { return naming::fold_name(s); }

// A name is taken if the copy, its ".json" record or its saved resolution is listed. The first two
// are compared folded, so a name differing only in case is refused; the resolution name holds a
// hash and is compared exactly.
bool name_is_free(const std::vector<std::string>& listed, const std::string& candidate) {
  const std::string folded = lower(candidate);
  const std::string record = lower(candidate + ".json");
  const std::string resolution = resolution_file_name(candidate);
  for (const std::string& name : listed) {
    if (name == resolution) return false;
    const std::string n = lower(name);
    if (n == folded || n == record) return false;
  }
  return true;
}

// For target "ch/Intro.md" at second 1700000000 the first try is "Intro.", the source's text, then
// ".1700000000.theirs.md"; if taken, the next ends in ".theirs-2.md". The loop ends because the
// listing is read once and is finite.
Result<std::string> free_copy_name(ProjectFiles& files, std::string_view target, SyncSource source,
                                   const stats::LocalTime& now) {
  const std::vector<std::string> listed = TRY(project::list_dir_names(files, kConflictsDir));
  const auto [stem, ext] = split_extension(split_path(target).name);
  const std::int64_t seconds = now.seconds < 0 ? 0 : now.seconds;
  const std::string base = fmt::format("{}.{}.{}.theirs", stem, json::enum_text(source), seconds);
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = n == 1 ? base + std::string(ext) : fmt::format("{}-{}{}", base, n, ext);
    if (name_is_free(listed, candidate)) return candidate;
  }
}

// Two 64-bit draws, each padded to 16 hex digits, so the result is 32 characters long whatever the
// values.
std::string random_identity() {
  std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> dist;
  return fmt::format("{:016x}{:016x}", dist(rd), dist(rd));
}

// Must run while the copy is still at its old path, because its id may be read from there.
Sidecar build_sidecar(const ProjectFiles& files, std::string_view copy, const DetectedCopy& found,
                      const stats::LocalTime& now) {
  const ConflictKind kind = kind_of_path(found.target);
  Sidecar record;
  record.path = unicode::nfc(found.target);
  record.source = found.source;
  record.found_at = stats::to_rfc3339(now);
  if (kind == ConflictKind::Doc || kind == ConflictKind::Folder) {
    // The target's own id wins; the copy's is the fallback for a target that is missing or stores
    // none. Ids are read through the path as found, not the NFC form kept in the record, which may
    // be spelled differently on disk.
    record.id = read_stored_id(files, found.target);
    if (!record.id) record.id = read_stored_id(files, copy);
  }
  record.cause = ConflictCause::Clash;
  record.parent_id = parent_record_id(files, found.target, kind);
  record.identity = random_identity();
  return record;
}

Result<std::string> store_one(ProjectFiles& files, std::string_view path, const DetectedCopy& found,
                              const stats::LocalTime& now) {
  // The folder has to exist before a free name is looked for in it and the record is written
  // there.
  TRY(project::create_dir_all(files, kConflictsDir));
  const std::string name = TRY(free_copy_name(files, found.target, found.source, now));
  const std::string stored = binder::join_path(kConflictsDir, name);
  const std::string record_path = stored + ".json";
  // The name was picked as free: a file that appeared there since (another
  // program taking in the same copy) must survive, so neither the record
  // nor the move ever replaces. A record without its copy would only hold
  // the name, so it goes when the move fails.
  TRY(project::write_new_file(files, record_path, sidecar_text(build_sidecar(files, path, found, now))));
  if (auto moved = project::move_path_new(files, path, stored); !moved) {
    (void)project::remove_file(files, record_path);
    return fail(std::move(moved).error());
  }
  return name;
}

void collect_files(const ProjectFiles& files, const std::string& folder, std::vector<std::string>& out,
                   project::FolderListings* listings) {
  auto entries = project::list_kinds(files, folder);
  if (!entries) {
    util::warn(fmt::format("{} not listed: {}", project::display_path(files, folder),
                           project::error_text(files, entries.error())));
    // An unreadable folder adds no files and gets no entry in the listings, but its siblings are
    // still walked.
    return;
  }
  for (const DirEntry& e : *entries) {
    // A temporary name is a write in flight or one that never finished.
    if (e.name.starts_with(".") || file_access::is_temp_name(e.name)) continue;
    std::string rel = binder::join_path(folder, e.name);
    // An entry that is neither a folder nor a file is left out of the result.
    if (e.is_dir) {
      // The binder's walk warns of a folder too deep to be walked.
      if (project::within_depth(files, rel)) collect_files(files, rel, out, listings);
    } else if (e.is_file) {
      out.push_back(std::move(rel));
    }
  }
  // Moved out only after the loop has finished with the entries. The kept listing still holds the
  // hidden and temporary names that the loop skipped.
  if (listings) listings->insert_or_assign(folder, std::move(*entries));
}

}  // namespace

std::optional<std::string> read_stored_id(const ProjectFiles& files, std::string_view path) {
  auto text = project::read_optional(files, path);
  if (!text || !*text) return std::nullopt;
  return frontmatter::read_if_markdown(path, **text);
}

std::optional<DetectedCopy> detect_copy(const ProjectFiles& files, std::string_view path) {
  if (has_hidden_component(path)) return std::nullopt;
  const SplitPath split = split_path(path);
  // These forms need no disk access, and the target they name need not exist.
  if (auto base = base_name_of_copy(split.name))
    return DetectedCopy{base->syncthing ? SyncSource::Syncthing : SyncSource::Dropbox,
                        binder::join_path(split.folder, base->name)};
  if (!files.in_sync_folder || files.redact) return std::nullopt;
  if (auto target = onedrive_target(files, path, split)) return DetectedCopy{SyncSource::Onedrive, *target};
  return std::nullopt;
}

std::optional<std::string> parent_record_id(const ProjectFiles& files, std::string_view target, ConflictKind kind) {
  std::string_view folder = split_path(target).folder;
  // For "a/b/_folder.yaml" the folder "a/b" becomes "a", so "a/_folder.yaml" is read; for
  // "a/_folder.yaml" it becomes empty and "zazuv.yaml" is read.
  if (kind == ConflictKind::Folder) folder = split_path(folder).folder;
  if (folder.empty()) return read_stored_id(files, "zazuv.yaml");
  return read_stored_id(files, binder::join_path(folder, "_folder.yaml"));
}

bool is_onedrive_copy(const ProjectFiles& files, std::string_view folder, std::string_view name) {
  // Plain string work that spares most names the file reads in detect_copy. The source is still
  // compared below, since a name with candidates can also match one of the other two forms.
  if (onedrive_candidates(name).empty()) return false;
  const auto found = detect_copy(files, binder::join_path(folder, name));
  return found && found->source == SyncSource::Onedrive;
}

std::vector<std::string> list_project_files(const ProjectFiles& files, project::FolderListings* listings) {
  std::vector<std::string> out;
  collect_files(files, "", out, listings);
  return out;
}

std::vector<std::string> store_conflict_copies(ProjectFiles& files, const std::vector<std::string>& paths,
                                               const stats::LocalTime& now, std::vector<std::string>* moved) {
  std::vector<std::string> stored;
  for (const std::string& path : paths) {
    // The name says whether a path is a copy; only a copy is looked at again.
    const auto found = detect_copy(files, path);
    // Skips a path that has vanished since it was listed, or that is a folder.
    if (!found || !is_plain_file(project::stat(files, path))) continue;
    // Each call lists the conflicts folder afresh, so two copies of one target taken in during the
    // same second get different names, the second ending in "-2" before its extension.
    auto name = store_one(files, path, *found, now);
    if (!name) {
      util::warn(fmt::format("conflict copy {} not moved: {}", project::display_path(files, path),
                             project::error_text(files, name.error())));
      continue;
    }
    const std::string to = binder::join_path(kConflictsDir, *name);
    util::warn(fmt::format("sync conflict copy {} moved to {}", project::display_path(files, path),
                           project::display_path(files, to)));
    stored.push_back(std::move(*name));
    if (moved) moved->push_back(path);
  }
  return stored;
}

// The moved paths are collected only when listings were passed, so without them the loop below has
// nothing to visit and never dereferences the null pointer.
std::vector<std::string> take_in_copies(ProjectFiles& files, const stats::LocalTime& now,
                                        project::FolderListings* listings) {
  std::vector<std::string> moved;
  std::vector<std::string> stored =
      store_conflict_copies(files, list_project_files(files, listings), now, listings ? &moved : nullptr);
  // A moved copy is taken out of the listing that named it, so that the
  // listings stay what the disk holds.
  for (const std::string& path : moved) {
    const SplitPath split = split_path(path);
    auto it = listings->find(std::string(split.folder));
    if (it == listings->end()) continue;
    std::erase_if(it->second, [&](const DirEntry& e) { return e.name == split.name; });
  }
  return stored;
}

}  // namespace zazuv::conflicts
