/*
 * Creates a binder node on disk first and in the index second. `create_node` makes its checks,
 * draws an id, has the document or folder written under a free name, stores the parent's new child
 * order, and then adds the entry and updates the parent's children. The two writers hand back a
 * `NewNode`, which becomes the path and part of the index entry. `create_node_op` wraps this in
 * the locked frame and answers with the id and the tree.
 */
#include "core/project/binder/binder_create.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/fs/file_access.hpp"
#include "base/ids.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/project/binder/binder_op.hpp"
#include "core/project/binder/folder_order.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/binder/node_scope.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::binder {

namespace {

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// What a writer put on disk: the path it ended up under and the record for the index.
// `create_node` moves both into the new `IndexEntry`.
struct NewNode {
  std::string path;
  std::variant<FolderPart, DocEntry> part;
};

// The document text, from the template when one is named.
Result<std::string> document_text(ProjectStore& store, FrontMatter fm, const std::optional<std::string>& template_id,
                                  const std::optional<MetaPatch>& patch) {
  // With no template the text is front matter alone, with the patch applied over the id and title.
  if (!template_id) {
    if (patch) format::apply_meta_patch(fm, *patch);
    return frontmatter::render_meta(fm);
  }
  templates::Template t = TRY(templates::resolve_template(store, *template_id));
  if (t.target != templates::TemplateFor::scene)
    return fail(CoreError::Invalid(fmt::format("{} is not a scene template", *template_id)));
  // The template's metadata is the base. The id and title are replaced so the document has its own
  // identity, and `template_for` is dropped so it does not carry the template's marker. The patch
  // comes last, so the caller's values win over the template's.
  FrontMatter from = std::move(t.front);
  from.id = fm.id;
  from.title = fm.title;
  from.trashed_from.reset();
  from.extra.erase("template_for");
  if (patch) format::apply_meta_patch(from, *patch);
  // Only the body goes through the placeholders. `fm.title` is read unchecked, so the caller must
  // have set it, as `create_node` does.
  return frontmatter::render_meta(from) + templates::fill_placeholders(t.body, *fm.title, today(store));
}

Result<NewNode> write_document(ProjectStore& store, const std::string& folder, const std::string& name,
                               std::string text) {
  // Parsing before writing means a text with unreadable front matter is refused while the disk is
  // still untouched.
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(CoreError::Invalid(fmt::format("the template doesn't parse: {}", parsed.error().text())));
  const std::string path = join_path(folder, name);
  // The name was free when the folder was listed; never replace a file
  // that appeared there since.
  TRY(project::write_new_file(store.files, path, text));
  // Built from the parsed text rather than from the inputs, so the entry's head, metadata and body
  // agree with the file just written.
  DocEntry doc = project::make_doc_entry(std::string(parsed->split.head), std::move(parsed->meta),
                                         std::string(parsed->split.body));
  return NewNode{path, std::move(doc)};
}

// The folder is made complete under a temporary name and then moved to its
// own without replacing, so a folder that appeared meanwhile is left alone
// and nobody sees one without its folder file.
Result<NewNode> write_folder(ProjectStore& store, const std::string& parent, const std::string& name,
                             FolderMeta meta) {
  const std::string path = join_path(parent, name);
  // The temporary folder is a sibling of the final one, and the id keeps its name apart from other
  // creations: "Draft/Part" with id "x7" becomes "Draft/Part.x7" plus the suffix. `meta.front.id`
  // must be set.
  const std::string temp = fmt::format("{}.{}{}", path, *meta.front.id, file_access::kTempSuffix);
  const std::string temp_file = join_path(temp, "_folder.yaml");
  const std::string text = render_folder_file(meta);
  TRY(project::create_dir_all(store.files, temp));
  auto made = project::write_file(store.files, temp_file, text);
  // Skipped when the write failed, so both failures reach the same cleanup below.
  if (made) made = project::move_path_new(store.files, temp, path);
  if (!made) {
    (void)project::remove_file(store.files, temp_file);
    (void)project::remove_dir(store.files, temp);
    // Cleanup results are dropped, so the caller gets the error that stopped the creation.
    return fail(std::move(made).error());
  }
  FolderPart part;
  part.meta = std::move(meta);
  part.file_text = text;
  return NewNode{path, std::move(part)};
}

}  // namespace

// Tests only what the patch holds, so an empty patch passes, and stops at the first refusal.
Result<void> validate_meta(const MetaPatch& patch) {
  if (patch.target.has_value() && patch.target.value() == 0) {
    return fail(CoreError::Invalid("a target must be greater than 0"));
  }
  if (patch.keywords && std::ranges::any_of(*patch.keywords, is_blank)) {
    return fail(CoreError::Invalid("a keyword is blank"));
  }
  for (const auto* part : {&patch.label, &patch.status}) {
    if (part->has_value() && is_blank(part->value())) return fail(CoreError::Invalid("a label or status is blank"));
  }
  // Only keys are tested; a blank value under a good key passes.
  if (patch.meta && std::ranges::any_of(*patch.meta, [](const auto& kv) { return is_blank(kv.first); })) {
    return fail(CoreError::Invalid("a meta key is blank"));
  }
  return {};
}

// Uses the store's clock when there is one, else the system's local time. Parts are zero-padded:
// year 2024, month 3, day 7 gives "2024-03-07".
std::string today(const ProjectStore& store) {
  const stats::LocalTime now = store.clock ? store.clock->now() : stats::now_local();
  const stats::CivilTime c = stats::civil_of(now);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// The checks on title, patch, parent and kind come before the first write, so these refusals leave
// disk and index as they were.
Result<std::string> create_node(ProjectStore& store, std::string_view parent_id, NodeKind kind,
                                std::string_view title_in, std::optional<std::uint32_t> index,
                                const std::optional<std::string>& template_id, const std::optional<MetaPatch>& patch) {
  const std::string title = TRY(project::require_title(title_in));
  if (patch) TRY(validate_meta(*patch));
  const IndexEntry* parent = TRY(require_folder(store.index, parent_id));
  if (is_codex_node(*parent)) return fail(CoreError::Invalid("Codex entries are made with codex_create"));
  if (research::node_in_research(store.index, parent->id)) {
    return fail(CoreError::Invalid("research notes are made with research_note_create"));
  }
  if (kind == NodeKind::folder && template_id) return fail(CoreError::Invalid("templates make docs, not folders"));
  const std::string parent_key = parent->id;
  const std::string parent_path = parent->path;
  // A working copy: the index keeps its own list until the new order has been stored.
  std::vector<std::string> children = parent->children;

  // The test reports ids already in the index. A repeated id would make `insert_or_assign` below
  // replace another node's entry.
  const std::string id = ids::new_id_where([&](const std::string& c) { return store.index.entries.contains(c); });
  FrontMatter fm;
  fm.id = id;
  fm.title = title;

  // Names come from the disk, not the index, so files the index does not know also count as taken.
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, parent_path));
  const std::string stem = naming::title_stem(title);
  NewNode made;
  if (kind == NodeKind::doc) {
    std::string text = TRY(document_text(store, std::move(fm), template_id, patch));
    made = TRY(write_document(store, parent_path, naming::unique_name(stem, ".md", names), std::move(text)));
  } else {
    if (patch) format::apply_meta_patch(fm, *patch);
    FolderMeta meta;
    meta.front = std::move(fm);
    made = TRY(write_folder(store, parent_path, naming::unique_name(stem, "", names), std::move(meta)));
  }

  // A missing or too large index means the end. With three children, index 1 puts the node second,
  // while 9 or none gives position 3, after the last.
  const std::size_t at = std::min<std::size_t>(index.value_or(UINT32_MAX), children.size());
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), id);
  // Stored only once the node itself is on disk, so the order does not name an id that was never
  // written.
  TRY(project::write_folder_order(store, parent_key, children, id));

  IndexEntry entry;
  entry.id = id;
  entry.path = std::move(made.path);
  entry.parent = parent_key;
  entry.part = std::move(made.part);
  // The entry goes in before the parent's list names it, so that list has no id without an entry.
  store.index.entries.insert_or_assign(id, std::move(entry));
  store::set_children(store.index, parent_key, std::move(children));
  (void)project::rescan(store);
  // The rescan's outcome is ignored because the node is already on disk and in the index.
  return id;
}

Result<CreatedNode> create_node_op(ProjectHandle& handle, std::string_view parent, NodeKind kind,
                                   std::string_view title, std::optional<std::uint32_t> index,
                                   std::optional<std::string> template_id, std::optional<MetaPatch> patch) {
  return run_locked_op(
      handle, [&](ProjectStore& s) { return create_node(s, parent, kind, title, index, template_id, patch); },
      [](ProjectStore& s, std::string id) -> Result<CreatedNode> {
        // Runs under the same lock as the creation, so the tree shows the new node.
        return CreatedNode{std::move(id), store::binder_tree(s.index)};
      });
}

Result<CreatedNode> create_node_locked(ProjectHandle& handle, std::string_view parent, NodeKind kind,
                                       std::string_view title, std::optional<std::uint32_t> index,
                                       std::optional<std::string> template_id) {
  return create_node_op(handle, parent, kind, title, index, std::move(template_id), std::nullopt);
}

}  // namespace zazuv::binder
