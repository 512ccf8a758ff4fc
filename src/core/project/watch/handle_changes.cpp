/*
 * Takes a batch from the folder watcher, brings the store up to date with it and sends out the
 * resulting events. Paths are filtered first; those left decide whether the project file is
 * reloaded, the binder rescanned, or both. The mention index is rebuilt after these steps, so it
 * works on the refreshed store. Events are gathered under the store lock and sent after it is
 * released, so a sink that needs the store isn't blocked by this call.
 */
#include "core/project/watch/handle_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::watch {

namespace {

// Whether what the binder shows of two indexes could differ: the nodes, their
// places and everything a built node carries.
bool same_view(const BinderIndex& a, const BinderIndex& b) {
  // Equal sizes let the loop below look in one direction: an id only in `b` would mean that
  // another is missing there.
  if (a.root != b.root || a.trash != b.trash || a.entries.size() != b.entries.size()) return false;
  for (const auto& [id, ea] : a.entries) {
    auto it = b.entries.find(id);
    if (it == b.entries.end()) return false;
    const IndexEntry& eb = it->second;
    if (ea.path != eb.path || ea.children != eb.children || ea.parent != eb.parent || ea.is_doc() != eb.is_doc() ||
        ea.in_trash != eb.in_trash || !(ea.front() == eb.front())) {
      return false;
    }
    if (ea.is_doc() && !(ea.doc()->counts == eb.doc()->counts)) return false;
  }
  return true;
}

ProjectEvent external(DocChangeRow row) {
  return ProjectEvent{ProjectEvent::Kind::ExternalChange, std::move(row)};
}

}  // namespace

// Walks the old documents in sorted id order, so the rows don't depend on the order of the
// entries. A document whose text is the same but whose path moved is `changed`; one found only in
// `after` gives just the closing tree change.
std::vector<DocChangeRow> changed_docs(const BinderIndex& before, const BinderIndex& after) {
  std::vector<std::string> ids;
  for (const auto& [id, e] : before.entries) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<DocChangeRow> out;
  for (const std::string& id : ids) {
    const IndexEntry& old = before.entries.at(id);
    if (!old.is_doc()) continue;
    auto it = after.entries.find(id);
    if (it == after.entries.end() || !it->second.is_doc()) {
      out.push_back({DocChangeRow::Kind::removed, id, {}});
    } else if (it->second.doc()->hash != old.doc()->hash || it->second.path != old.path) {
      out.push_back({DocChangeRow::Kind::changed, id, it->second.doc()->hash});
    }
  }
  if (!same_view(before, after)) out.push_back({DocChangeRow::Kind::tree_changed, {}, {}});
  return out;
}

std::vector<ProjectEvent> rescan_changes(ProjectStore& store) {
  // The rescan returns the index from before it ran, while `store.index` holds the new one;
  // without a previous index there is nothing to compare.
  std::optional<BinderIndex> previous = project::rescan(store);
  if (!previous) return {};
  std::vector<ProjectEvent> events;
  for (DocChangeRow& row : changed_docs(*previous, store.index)) events.push_back(external(std::move(row)));
  return events;
}

void handle_changes(const WatchBatch& batch, StoreCell& cell, const std::atomic<bool>& running,
                    const EventSink& sink) {
  if (!running.load() || batch.is_error()) return;
  // Declared outside the locked block so that the events outlive the guard.
  std::vector<ProjectEvent> events;
  {
    StoreGuard store = project::lock_cell(cell);
    ProjectFiles& files = store->files;
    // A set, since one path may come in several events of a batch.
    std::set<std::filesystem::path> relevant;
    for (const WatchEvent& e : batch.events) {
      for (const std::filesystem::path& p : e.paths) {
        if (is_ignored(files.root, p) || project::is_own_change(files, p)) continue;
        relevant.insert(p);
      }
    }
    if (!relevant.empty()) {
      // Raised once for a batch with relevant paths, however many there are.
      files.change_counter->fetch_add(1);
      const auto project_file = files.root / "zazuv.yaml";
      const auto collections = files.root / "collections.yaml";
      const auto assets = files.root / "_assets";
      bool reload = false, binder = false;
      for (const auto& p : relevant) {
        const bool under_assets = p == assets || p.lexically_relative(assets).begin()->string() != "..";
        if (p == project_file) reload = true;
        else if (p != collections && !under_assets) binder = true;
      }
      if (reload) {
        auto changed = project::reload_project_file(*store);
        // A failed reload is only logged; the rescan and the index rebuild still run.
        if (!changed) util::warn(fmt::format("zazuv.yaml not reloaded: {}", project::error_text(files, changed.error())));
      }
      if (binder) events = rescan_changes(*store);
      codex::rebuild_mention_index(*store, true);
      for (ProjectEvent& e : project::take_pending_events(*store)) events.push_back(std::move(e));
    }
  }
  // Asked again because the project may have stopped while this call waited for the lock or
  // worked.
  if (running.load()) project::emit_all(sink, events);
}

}  // namespace zazuv::watch
