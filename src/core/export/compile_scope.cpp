/*
 * Turns a chosen scope into the ordered parts and chapters a compile works through. The whole
 * manuscript and a single folder are walked by collect_compile_tree, while a collection's ids are
 * looked up in an index of the tree. Both routes fill one ResolvedScope, which gathers the entries
 * and counts the documents kept out. collect_leaf_units then flattens those entries into plain
 * document ids.
 */
#include "core/export/compile_scope.hpp"

#include <unordered_map>

#include "core/project/binder/binder_tree.hpp"

namespace zazuv::export_ {

namespace {

bool is_folder(const BinderNode& n) { return n.kind == NodeKind::folder; }

// Flattens nested folders into one id list in tree order, so folders below chapter level leave no
// trace in the outline. An excluded subfolder is counted whole, whatever flags its documents
// carry.
void collect_folder_ids(const BinderNode& folder, std::vector<std::string>& ids, std::uint32_t& left_out) {
  for (const BinderNode& c : folder.children) {
    if (!is_folder(c)) {
      if (is_left_out(c))
        ++left_out;
      else
        ids.push_back(c.id);
    } else if (c.compile) {
      collect_folder_ids(c, ids, left_out);
    } else {
      left_out += count_documents(c);
    }
  }
}

std::optional<CompileGroup> folder_group(const BinderNode& folder, std::uint32_t& left_out) {
  CompileGroup g;
  g.title = folder.title;
  collect_folder_ids(folder, g.ids, left_out);
  // The documents left out are already counted by now, so returning none drops the empty chapter
  // without losing them.
  if (g.ids.empty()) return std::nullopt;
  return g;
}

void collect_compile_tree(const BinderNode& node, bool top_level, ResolvedScope& out) {
  if (!is_folder(node)) {
    if (is_left_out(node)) {
      ++out.left_out;
      return;
    }
    out.entries.push_back({false, {}, {CompileGroup{{node.id}, node.title}}});
    return;
  }
  // Only a top-level call heeds the folder's own flag: a folder chosen as the scope is taken even
  // when its `compile` is false.
  if (top_level && !node.compile) {
    out.left_out += count_documents(node);
    return;
  }
  // One included direct subfolder is enough to make the folder a part. With a document a and a
  // subfolder holding b and c, the chapters are {a} and {b, c}; without such a subfolder
  // everything goes into one chapter.
  bool part = false;
  for (const BinderNode& c : node.children)
    if (is_folder(c) && c.compile) part = true;
  if (part) {
    CompileEntry e{true, node.title, {}};
    for (const BinderNode& c : node.children) {
      if (!is_folder(c)) {
        if (is_left_out(c))
          ++out.left_out;
        else
          e.chapters.push_back(CompileGroup{{c.id}, c.title});
      } else if (c.compile) {
        if (auto g = folder_group(c, out.left_out)) e.chapters.push_back(std::move(*g));
      } else {
        out.left_out += count_documents(c);
      }
    }
    if (!e.chapters.empty()) out.entries.push_back(std::move(e));
    return;
  }
  if (auto g = folder_group(node, out.left_out)) out.entries.push_back({false, {}, {std::move(*g)}});
}

struct Indexed {
  const BinderNode* node;
  bool excluded;  // inside a folder whose compile is false
};

void index_manuscript(const BinderNode& node, bool flag, std::unordered_map<std::string, Indexed>& index) {
  // emplace keeps the first node when an id occurs twice. The stored pointers lead into the
  // manuscript tree, which must outlive the index.
  index.emplace(node.id, Indexed{&node, flag});
  bool pass = flag || (is_folder(node) && !node.compile);
  for (const BinderNode& c : node.children) index_manuscript(c, pass, index);
}

}  // namespace

bool is_left_out(const BinderNode& node) { return !node.compile || node.doc_type == "vn"; }

std::uint32_t count_documents(const BinderNode& node) {
  if (!is_folder(node)) return 1;
  std::uint32_t n = 0;
  for (const BinderNode& c : node.children) n += count_documents(c);
  return n;
}

Result<ResolvedScope> resolve_compile_scope(const BinderNode& manuscript, const CompileScope& scope,
                                            const std::optional<std::vector<std::string>>& collection_ids) {
  ResolvedScope out;
  auto whole = [&] {
    for (const BinderNode& c : manuscript.children) collect_compile_tree(c, true, out);
  };
  if (std::holds_alternative<CompileScope::Manuscript>(scope.value)) {
    whole();
  } else if (auto* f = std::get_if<CompileScope::Folder>(&scope.value)) {
    if (f->id == manuscript.id) {
      whole();
    } else {
      const BinderNode* node = binder::find_node(manuscript, f->id);
      if (node == nullptr || !is_folder(*node)) return fail(CoreError::NotFound(f->id));
      collect_compile_tree(*node, false, out);
    }
  } else {
    const auto& c = std::get<CompileScope::Collection>(scope.value);
    if (!collection_ids) return fail(CoreError::NotFound(c.id));
    std::unordered_map<std::string, Indexed> index;
    index_manuscript(manuscript, false, index);
    CompileGroup g;
    for (const std::string& id : *collection_ids) {
      auto it = index.find(id);
      // Ids of folders, or of nothing in the manuscript, are skipped without being counted; the
      // others keep the collection's order.
      if (it == index.end() || is_folder(*it->second.node)) continue;
      if (it->second.excluded || is_left_out(*it->second.node))
        ++out.left_out;
      else
        g.ids.push_back(id);
    }
    if (!g.ids.empty()) out.entries.push_back({false, {}, {std::move(g)}});
  }
  return out;
}

std::vector<std::string> collect_leaf_units(const std::vector<CompileEntry>& entries) {
  std::vector<std::string> ids;
  for (const CompileEntry& e : entries)
    for (const CompileGroup& g : e.chapters) ids.insert(ids.end(), g.ids.begin(), g.ids.end());
  return ids;
}

}  // namespace zazuv::export_
