#include "core/watch/handle_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/fs/file_access.hpp"
#include "core/assets/store/asset_folder.hpp"
#include "core/collections/collections_file.hpp"
#include "core/project/conflicts/copy_name.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/hooks/conflicts_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/watch/changed_docs.hpp"
#include "core/research/research_folder.hpp"
#include "core/revision/rounds.hpp"
#include "core/snapshot/project_snapshot.hpp"
#include "core/timeline/timeline_watch.hpp"

namespace zazuv::watch {

namespace {

namespace sfs = std::filesystem;

constexpr std::string_view kResearchFolder = "research";

// What the outside changes of a batch touch, beyond the binder documents.
struct Touched {
  bool project_file = false;
  bool binder = false;
  bool assets = false;
  bool research = false;
  bool collections = false;
  std::vector<std::string> rel_paths;  // '/'-separated, below the root
};

std::optional<sfs::path> canonical_of(const sfs::path& root) {
  std::error_code ec;
  sfs::path canonical = sfs::canonical(root, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

// A change below the revision rounds' folder that another program made to
// a file: not a temporary file, not a conflict copy, not a folder.
bool is_outside_round_change(ProjectFiles& files, const sfs::path& rounds, const sfs::path& p) {
  if (!path_below(rounds, p)) return false;
  const std::string name = p.filename().string();
  if (file_access::is_temp_name(name) || conflicts::base_name_of_copy(name)) return false;
  if (auto info = files.fs->entry_info(p); info && *info && (*info)->is_dir) return false;
  return !project::is_own_change(files, p);
}

// The revision rounds read again, the cache of their baselines dropped.
std::optional<ProjectEvent> rounds_changed(ProjectStore& store) {
  store.files.change_counter->fetch_add(1);
  store.revision_cache.rounds.clear();
  auto status = revision::read_status(store.files);
  if (!status) {
    util::warn(fmt::format("revisions not listed: {}", project::error_text(store.files, status.error())));
    return std::nullopt;
  }
  return ProjectEvent{ProjectEvent::Kind::RevisionsChanged,
                      std::make_shared<const RevisionStatus>(std::move(*status))};
}

void classify(Touched& touched, const sfs::path& rel) {
  const std::string text = rel.generic_string();
  const std::string first = rel.begin()->string();
  if (text == format::kProjectFile) {
    touched.project_file = true;
  } else if (text == kCollectionsFile) {
    touched.collections = true;
  } else if (first != assets::kAssetsDir) {
    touched.binder = true;
  }
  if (first == assets::kAssetsDir) touched.assets = true;
  if (ascii_lower(first) == kResearchFolder) touched.research = true;
  touched.rel_paths.push_back(text);
}

// Every file of the project as if each had changed.
Touched everything() {
  Touched all;
  all.project_file = all.binder = all.assets = all.research = all.collections = true;
  all.rel_paths = {std::string(timeline::kTimelineFile)};
  return all;
}

// The side files and the binder read again for what the changes touch.
void read_again(ProjectStore& store, const Touched& touched, std::vector<ProjectEvent>& events) {
  ProjectFiles& files = store.files;
  bool reloaded = false;
  if (touched.project_file) {
    auto changed = project::reload_project_file(store);
    if (changed) {
      reloaded = *changed;
    } else {
      util::warn(fmt::format("zazuv.yaml not reloaded: {}", project::error_text(files, changed.error())));
    }
  }
  if (touched.binder) {
    for (ProjectEvent& e : rescan_changes(store)) events.push_back(std::move(e));
  }
  if (touched.assets) {
    if (auto list = assets::list_assets(store)) {
      events.push_back({ProjectEvent::Kind::AssetsChanged,
                        std::make_shared<const std::vector<AssetInfo>>(std::move(*list))});
    } else {
      util::warn(fmt::format("assets not listed: {}", project::error_text(files, list.error())));
    }
  }
  if (touched.research) {
    if (auto listing = research::list_items(store)) {
      events.push_back({ProjectEvent::Kind::ResearchChanged,
                        std::make_shared<const ResearchListing>(std::move(*listing))});
    } else {
      util::warn(fmt::format("research not listed: {}", project::error_text(files, listing.error())));
    }
  }
  if (reloaded) {
    events.push_back({ProjectEvent::Kind::ProjectReloaded,
                      std::make_shared<const ProjectSnapshot>(project::build_info(store))});
  }
  if (auto timeline = timeline::reload_after_outside_change(touched.rel_paths)) events.push_back(*timeline);
  if (touched.collections) {
    auto list = collections::load_collections(store);
    if (!list) util::warn(fmt::format("{}: {}", kCollectionsFile, project::error_text(files, list.error())));
    events.push_back({ProjectEvent::Kind::CollectionsChanged,
                      std::make_shared<const std::vector<Collection>>(
                          list ? std::move(*list) : std::vector<Collection>{})});
  }
  codex::rebuild_mention_index(store, true);
  for (ProjectEvent& e : project::take_pending_events(store)) events.push_back(std::move(e));
}

// After the watcher lost changes: every copy taken in, every file read again.
std::vector<ProjectEvent> full_rescan(ProjectStore& store, const WatchBatch& batch) {
  util::warn(fmt::format("folder watch lost changes ({}); reading the whole project again", joined(batch.errors)));
  std::optional<ProjectEvent> rounds = rounds_changed(store);
  std::vector<ProjectEvent> events =
      conflicts::rescan_if_enabled(store, conflicts::take_in_copies(store.files, store.clock->now()));
  read_again(store, everything(), events);
  if (rounds) events.push_back(std::move(*rounds));
  return events;
}

}  // namespace

std::vector<ProjectEvent> changes_of(ProjectStore& store, const WatchBatch& batch) {
  if (batch.is_error()) return full_rescan(store, batch);
  ProjectFiles& files = store.files;
  const sfs::path& root = files.root;
  const std::optional<sfs::path> canonical = canonical_of(root);
  std::vector<sfs::path> paths;
  for (const WatchEvent& e : batch.events) {
    for (const sfs::path& p : e.paths) paths.push_back(rebase_path(root, canonical, p));
  }

  const sfs::path rounds_folder = root / revision::kRevisionsFolder;
  std::optional<ProjectEvent> rounds;
  if (std::any_of(paths.begin(), paths.end(),
                  [&](const sfs::path& p) { return is_outside_round_change(files, rounds_folder, p); })) {
    rounds = rounds_changed(store);
  }

  std::vector<sfs::path> relevant;
  for (const sfs::path& p : paths) {
    if (is_ignored_path(root, p) || project::is_own_change(files, p)) continue;
    if (std::find(relevant.begin(), relevant.end(), p) == relevant.end()) relevant.push_back(p);
  }
  std::vector<ProjectEvent> events;
  if (!relevant.empty()) {
    files.change_counter->fetch_add(1);
    // Conflict copies go into the conflicts folder; what is left is news.
    const stats::LocalTime now = store.clock->now();
    std::vector<std::string> copies;
    Touched touched;
    for (const sfs::path& p : relevant) {
      const sfs::path rel = *path_below(root, p);
      std::vector<std::string> stored = conflicts::store_conflict_copies(files, {rel.generic_string()}, now);
      if (stored.empty()) {
        classify(touched, rel);
      } else {
        copies.insert(copies.end(), stored.begin(), stored.end());
      }
    }
    events = conflicts::rescan_if_enabled(store, copies);
    if (!touched.rel_paths.empty()) read_again(store, touched, events);
  }
  if (rounds) events.push_back(std::move(*rounds));
  return events;
}

void handle_changes(const WatchBatch& batch, StoreCell& cell, const std::atomic<bool>& running,
                    const EventSink& sink) {
  if (!running.load()) return;
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_cell(cell);
    events = changes_of(*store, batch);
  }
  if (running.load()) project::emit_all(sink, events);
}

}  // namespace zazuv::watch
