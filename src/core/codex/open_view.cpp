/*
 * Assembles the project view from a snapshot of the tree, the codex list, the mention index and
 * the files on disk. Entries come first: the mentions of each are turned round into a list of
 * entry ids per document, which the document pass then consumes. Folders follow from the same
 * snapshot. Since these reads are separate, the project can change between them, and completeness
 * is therefore asked both before and after.
 */
#include "core/codex/open_view.hpp"

#include <algorithm>
#include <map>

#include "base/unicode.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/mention_index.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::binder {

void collect_node_ids(const BinderNode& node, std::set<std::string>& out) {
  out.insert(node.id);
  for (const BinderNode& child : node.children) collect_node_ids(child, out);
}

}  // namespace zazuv::binder

namespace zazuv::view {
namespace {

ai::ViewEntry view_entry(const CodexEntry& e, std::string body) {
  ai::ViewEntry out;
  out.id = e.id;
  out.title = e.title;
  for (const Alias& a : e.aliases) (a.disabled ? out.disabled_aliases : out.aliases).push_back(a.text);
  out.body = std::move(body);
  // Meta values without a display text are left out of the fields.
  for (const auto& [key, value] : e.meta)
    if (auto text = yaml::display_text(value)) out.fields.emplace_back(key, std::move(*text));
  out.custom_kind = e.custom_kind;
  out.summary = e.summary;
  out.link = e.link;
  out.kind = static_cast<std::uint8_t>(e.kind);
  return out;
}

}  // namespace

std::optional<std::string> read_body(const FileAccess& fa, const std::filesystem::path& root, std::string_view path) {
  auto text = fa.read_regular(root / std::filesystem::path(std::string(path)), kNoLimit);
  if (!text) return std::nullopt;
  const frontmatter::FrontSplit split = frontmatter::split_lenient(*text);
  // Valid text is copied as it stands; only ill-formed text takes the round trip through UTF-32,
  // which replaces the bad sequences.
  if (unicode::is_valid_utf8(split.body)) return std::string(split.body);
  return unicode::to_utf8(unicode::to_utf32(split.body));
}

void collect_folders(const BinderNode& node, std::vector<ai::ViewFolder>& out) {
  if (node.kind != NodeKind::folder) return;
  ai::ViewFolder folder{node.id, node.title, {}, node.synopsis};
  for (const BinderNode& child : node.children) folder.children.push_back({child.kind == NodeKind::folder, child.id});
  // Pushed before the recursion, which is what puts a parent ahead of its subfolders. The child
  // list above names documents too, but those get no record of their own.
  out.push_back(std::move(folder));
  for (const BinderNode& child : node.children) collect_folders(child, out);
}

void collect_documents(const BinderNode& node, std::vector<const BinderNode*>& out) {
  if (node.kind == NodeKind::doc) {
    out.push_back(&node);
    return;
  }
  for (const BinderNode& child : node.children) collect_documents(child, out);
}

Result<ai::ProjectView> from_open_project(ProjectHandle& handle, const FileAccess& fa) {
  ai::ProjectView view;
  const bool complete_before = project::view_complete(handle);
  // Must outlive `documents`, whose pointers lead into this snapshot's tree.
  const ProjectSnapshot snapshot = project::info(handle);
  const std::filesystem::path root = project::root_path(handle);
  view.project_id = snapshot.project.id;
  view.title = snapshot.project.title;
  view.logline = snapshot.project.logline;
  view.synopsis = snapshot.project.synopsis;

  binder::collect_node_ids(snapshot.tree.manuscript, view.known_ids);
  // Trashed ids count as known as well, though trashed documents are not put into the view.
  for (const BinderNode& trashed : snapshot.tree.trash) binder::collect_node_ids(trashed, view.known_ids);
  std::vector<const BinderNode*> documents;
  collect_documents(snapshot.tree.manuscript, documents);

  std::map<std::string, std::vector<std::string>> named_in;
  for (const CodexEntry& entry : codex::list_entries(handle)) {
    view.known_ids.insert(entry.id);
    auto mentions = codex::mentions_of_entry(handle, entry.id);
    // An entry trashed since the list was taken has no mentions now; only
    // other failures end the view.
    if (!mentions && mentions.error().kind() != CoreError::Kind::NotFound) return fail(std::move(mentions).error());
    if (mentions)
      for (const Mention& m : *mentions) named_in[m.doc].push_back(entry.id);
    // An entry whose file cannot be read stays in the view with an empty body, whereas an
    // unreadable document is skipped below.
    view.entries.push_back(view_entry(entry, read_body(fa, root, entry.path).value_or(std::string())));
  }

  for (const BinderNode* doc : documents) {
    std::optional<std::string> body = read_body(fa, root, doc->path);
    if (!body) continue;
    // A document that names no entry gets an empty list here. The list is moved out, so each
    // document can take it only once.
    std::vector<std::string> ids = std::move(named_in[doc->id]);
    std::sort(ids.begin(), ids.end());
    // unique drops only neighbouring repeats, hence the sort before it.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    view.documents.push_back({doc->id, doc->title, std::move(*body), std::move(ids), doc->synopsis});
  }
  collect_folders(snapshot.tree.manuscript, view.folders);
  view.view_complete = complete_before && project::view_complete(handle);
  return view;
}

}  // namespace zazuv::view
