#include "core/project/reconcile/orphans.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/file_access.hpp"
#include "base/naming.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/reconcile/reconcile.hpp"

namespace zazuv::reconcile {

namespace {

// What is below ".zazuv/kept" got there by a move, never by a write.
constexpr std::string_view kInternal = ".zazuv";
constexpr std::string_view kKept = ".zazuv/kept";

bool is_leftover(std::optional<std::filesystem::file_time_type> modified, std::filesystem::file_time_type now) {
  if (!modified || *modified > now) return false;
  return now - *modified > std::chrono::seconds(kOrphanSeconds);
}

// The listings leave out entries' times: the entry is looked at itself.
std::optional<std::filesystem::file_time_type> modified_of(ProjectFiles& files, const std::string& rel,
                                                           const DirEntry& e, bool want_dir) {
  if (e.modified) return e.modified;
  auto looked = project::stat(files, rel);
  if (!looked || !*looked || (*looked)->is_dir != want_dir) return std::nullopt;
  return (*looked)->modified;
}

bool in_binder_tree(std::string_view folder) {
  for (std::string_view top : {"manuscript", "trash"}) {
    if (folder == top || (folder.starts_with(top) && folder.size() > top.size() && folder[top.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// "Chapter.3f09c1d2.zazuv-tmp" was to become "Chapter".
std::string intended_stem(std::string_view temp_name) {
  std::string_view stem = temp_name.substr(0, temp_name.size() - file_access::kTempSuffix.size());
  if (const auto dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  if (stem.empty() || stem.starts_with('.') || stem.starts_with('~')) return "untitled";
  return std::string(stem);
}

void sort_by_name(std::vector<DirEntry>& entries) {
  std::ranges::sort(entries, [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

// A new folder whose create never moved it to its own name: the walk never
// reads it and the history leaves it out, so whatever the writer put in it
// is moved with it to a free name beside it.
void restore_folder(ProjectFiles& files, const std::string& folder, std::vector<DirEntry>& entries, DirEntry& e,
                    std::filesystem::file_time_type now) {
  const std::string from = binder::join_path(folder, e.name);
  if (!is_leftover(modified_of(files, from, e, true), now)) return;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const DirEntry& other : entries) names.push_back(other.name);
  const std::string name = naming::unique_name(intended_stem(e.name), "", names);
  const std::string to = binder::join_path(folder, name);
  if (auto moved = project::move_path_new(files, from, to); !moved) {
    util::warn(fmt::format("unfinished new folder {} not moved: {}", project::display_path(files, from),
                           project::error_text(files, moved.error())));
    return;
  }
  util::warn(fmt::format("unfinished new folder {} moved to {}", project::display_path(files, from),
                         project::display_path(files, to)));
  e.name = name;
}

// The program's own folder, which the open does not otherwise list: only
// its leftover files are looked for.
void sweep_internal(ProjectFiles& files, std::filesystem::file_time_type now) {
  std::vector<std::string> stack{std::string(kInternal)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = project::list_kinds(files, folder);
    if (!entries) continue;  // missing, or not a folder to look in
    for (const DirEntry& e : *entries) {
      const std::string rel = binder::join_path(folder, e.name);
      if (e.is_dir) {
        if (rel != kKept) stack.push_back(rel);
        continue;
      }
      remove_orphan_file(files, folder, e, now);
    }
  }
}

}  // namespace

bool remove_orphan_file(ProjectFiles& files, std::string_view folder, const DirEntry& e,
                        std::filesystem::file_time_type now) {
  // A link of that name is not ours to remove: it is never looked at.
  if (!e.is_file || !file_access::is_temp_name(e.name)) return false;
  const std::string rel = binder::join_path(folder, e.name);
  if (!is_leftover(modified_of(files, rel, e, false), now)) return false;
  auto removed = project::remove_file(files, rel);
  if (removed) {
    util::warn(fmt::format("removed orphan {}", project::display_path(files, rel)));
    return true;
  }
  util::warn(fmt::format("orphan {} not removed: {}", project::display_path(files, rel),
                         project::error_text(files, removed.error())));
  return false;
}

void sweep_at_open(ProjectFiles& files, std::filesystem::file_time_type now, project::FolderListings& listings) {
  for (auto& [folder, entries] : listings) {
    std::erase_if(entries, [&](const DirEntry& e) { return remove_orphan_file(files, folder, e, now); });
    if (!in_binder_tree(folder)) continue;
    bool renamed = false;
    for (DirEntry& e : entries) {
      if (!e.is_dir || !file_access::is_temp_name(e.name)) continue;
      const std::string before = e.name;
      restore_folder(files, folder, entries, e, now);
      renamed = renamed || e.name != before;
    }
    if (renamed) sort_by_name(entries);
  }
  sweep_internal(files, now);
}

}  // namespace zazuv::reconcile
