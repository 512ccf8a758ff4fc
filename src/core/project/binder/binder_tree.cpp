/*
 * Nests the flat index into a tree by following child ids, starting at the manuscript root and
 * then at each id in the trash list. Default document types travel down the recursion as an
 * argument, while word and character counts are summed on the way back up. The index is only read,
 * and the result holds its own copies. The search helpers work on a finished tree and never look
 * at the index.
 */
#include "core/project/binder/binder_tree.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "core/project/project_store.hpp"

namespace zazuv {

namespace {

// A top-level text key trimmed; none when absent, not a text, or blank.
std::optional<std::string> nonblank_text(const FrontMatter& fm, std::string_view key) {
  std::optional<std::string> text = records::extra_text(fm, key);
  if (!text) return std::nullopt;
  std::string trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

namespace store {

BinderNode build_binder_node(const BinderIndex& index, std::string_view id,
                             const std::optional<std::string>& inherited_type) {
  BinderNode node;
  node.id = std::string(id);
  auto found = index.entries.find(node.id);
  if (found == index.entries.end()) {
    node.kind = NodeKind::folder;  // a root that was never read: an empty folder
    return node;
  }
  const IndexEntry& e = found->second;
  const FrontMatter& fm = e.front();
  // A folder's own default replaces the inherited one for everything below it: a folder set to
  // "scene" inside one set to "chapter" hands down "scene". A blank value leaves "chapter" in
  // force.
  std::optional<std::string> pass_down = inherited_type;
  if (!e.is_doc()) {
    if (auto own_default = nonblank_text(fm, "default_type")) pass_down = std::move(own_default);
  }
  node.kind = e.is_doc() ? NodeKind::doc : NodeKind::folder;
  node.title = binder::node_title(e);
  // Only the tree's copy is normalised; the index entry keeps its spelling, so the two may differ
  // byte for byte.
  node.path = unicode::nfc(e.path);
  node.label = fm.label;
  node.status = fm.status;
  node.trashed_from = fm.trashed_from;
  node.synopsis = fm.synopsis;
  node.keywords = fm.keywords;
  node.meta = fm.meta;
  if (e.is_doc()) {
    // The document's own type wins for itself alone: children below it still get the inherited
    // default.
    auto own = nonblank_text(fm, "type");
    node.doc_type = own ? std::move(own) : inherited_type;
  }
  node.compile = !records::extra_is_false(fm, "compile");
  Counts sum{};
  for (const std::string& child : e.children) {
    // Without this check a stale child id would show up as an empty folder, the answer given above
    // for an unknown id.
    if (!index.entries.contains(child)) continue;
    BinderNode built = build_binder_node(index, child, pass_down);
    sum.words += built.counts.words;  // unsigned 32-bit, as the stored counts
    sum.chars += built.counts.chars;
    node.children.push_back(std::move(built));
  }
  // A folder holding documents of 300 and 200 words shows 500. A document reports its own counts
  // even when it has children, so theirs do not reach the folders above.
  node.counts = e.is_doc() ? e.doc()->counts : sum;
  return node;
}

BinderTree binder_tree(const BinderIndex& index) {
  BinderTree tree;
  tree.manuscript = build_binder_node(index, index.root, std::nullopt);
  for (const std::string& id : index.trash) {
    if (index.entries.contains(id)) tree.trash.push_back(build_binder_node(index, id, std::nullopt));
  }
  return tree;
}

}  // namespace store

namespace binder {

// The result points into the given tree, so it is valid only while that tree lives and its child
// lists stay unchanged.
const BinderNode* find_node(const BinderNode& node, std::string_view id) {
  if (node.id == id) return &node;
  for (const BinderNode& child : node.children) {
    if (const BinderNode* hit = find_node(child, id)) return hit;
  }
  return nullptr;
}

bool contains_document(const BinderNode& node) {
  if (node.kind == NodeKind::doc) return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const BinderNode& child) { return contains_document(child); });
}

BinderTree tree_locked(ProjectHandle& handle) { return store::binder_tree(project::lock_store(handle)->index); }

}  // namespace binder

}  // namespace zazuv
