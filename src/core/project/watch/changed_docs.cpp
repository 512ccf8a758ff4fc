/*
 * Compares two binder indexes and turns the differences into events, and maps watcher paths back
 * under the project root. A rescan hands back the index it replaced, which is compared with the
 * one now in the store; the resulting rows are wrapped as external changes. The two path functions
 * keep no state and work on path pieces, not on text, so `/a/bc` does not count as lying below
 * `/a/b`.
 */
#include "core/project/watch/changed_docs.hpp"

#include <algorithm>
#include <optional>

#include "core/project/lifecycle/project_lifecycle.hpp"

namespace zazuv::watch {

namespace {

// Whether what the binder shows of two indexes could differ: the nodes, their
// places and everything a built node carries.
bool same_view(const BinderIndex& a, const BinderIndex& b) {
  // With equal sizes, finding each id of `a` in `b` proves the id sets equal, so one loop is
  // enough.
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

std::vector<DocChangeRow> changed_docs(const BinderIndex& before, const BinderIndex& after) {
  std::vector<std::string> ids;
  for (const auto& [id, e] : before.entries) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<DocChangeRow> out;
  for (const std::string& id : ids) {
    const IndexEntry& old = before.entries.at(id);
    if (!old.is_doc()) continue;
    auto it = after.entries.find(id);
    // An id that is still there but no longer a document counts as removed. A new document gets no
    // row of its own and shows only in the tree change.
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
  std::optional<BinderIndex> previous = project::rescan(store);
  if (!previous) return {};
  std::vector<ProjectEvent> events;
  for (DocChangeRow& row : changed_docs(*previous, store.index)) events.push_back(external(std::move(row)));
  return events;
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& dir, const std::filesystem::path& path) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d) {
    if (d->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    // `path` ran out or differs at this piece, so it isn't below `dir`.
    if (p == path.end() || *p != *d) return std::nullopt;
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::filesystem::path rebase_path(const std::filesystem::path& root,
                                  const std::optional<std::filesystem::path>& canonical_root,
                                  const std::filesystem::path& path) {
  // A path already under the root is returned before the canonical form is tried.
  if (!canonical_root || path_below(root, path)) return path;
  auto rest = path_below(*canonical_root, path);
  if (!rest) return path;
  // Joining an empty rest would add a trailing separator, so the root is returned as it is.
  return rest->empty() ? root : root / *rest;
}

}  // namespace zazuv::watch
