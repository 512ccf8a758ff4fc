/*
 * Tells codex nodes from the rest and rewrites the stored paths of a subtree; it changes index
 * entries only and moves nothing on disk.
 */
#include "core/project/binder/node_scope.hpp"

#include <string>

#include "core/project/kinds/node_kind.hpp"

namespace zazuv {

namespace {

// Each child keeps the last segment of its old path: under the new path "trash/Part", a child at
// "Part/Scene.md" becomes "trash/Part/Scene.md". Parent links and child lists stay as they are,
// and ids without an entry are skipped.
void rebase_below(BinderIndex& index, const std::string& id, std::string_view new_path, bool in_trash) {
  auto it = index.entries.find(id);
  if (it == index.entries.end()) return;
  IndexEntry& e = it->second;
  e.path = std::string(new_path);
  e.in_trash = in_trash;
  const std::vector<std::string> children = e.children;
  for (const std::string& child : children) {
    auto c = index.entries.find(child);
    if (c == index.entries.end()) continue;
    const std::string& old = c->second.path;
    const std::size_t slash = old.rfind('/');
    // Copied out because the recursive call overwrites the path that `old` refers to.
    const std::string name = slash == std::string::npos ? old : old.substr(slash + 1);
    rebase_below(index, child, binder::join_path(new_path, name), in_trash);
  }
}

}  // namespace

namespace binder {

bool is_codex_node(const IndexEntry& entry) {
  return entry.is_doc() ? codex::is_codex_entry(entry) : codex::is_codex_path(entry.path);
}

void rebase_paths(BinderIndex& index, std::string_view id, std::string_view new_path, bool in_trash) {
  rebase_below(index, std::string(id), new_path, in_trash);
}

}  // namespace binder

}  // namespace zazuv
