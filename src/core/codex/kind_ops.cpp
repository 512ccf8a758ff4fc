/*
 * Makes, changes and deletes custom codex kinds, each as one codex operation that locks the
 * project file, reads it again and works from that state. Creating and changing check the name and
 * then save a single definition into the list. Deleting first moves live entries, trashed entries
 * and templates to the target kind, and drops the definition and the folder only after that. An
 * error in an earlier step returns at once, with the kind still defined.
 */
#include "core/codex/kind_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/codex/codex_op.hpp"
#include "core/codex/set_entry.hpp"
#include "core/project/watch/catch_up.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/kinds/codex_kinds.hpp"
#include "core/project/kinds/kind_slug.hpp"
#include "core/project/kinds/node_kind.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/codex_kinds_edit.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/project/project_files.hpp"
#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::kinds {
namespace {

constexpr std::string_view kCustomFolder = "codex/custom";
// What a desktop leaves in a folder by itself.
constexpr std::string_view kDesktopFiles[] = {"desktop.ini", ".DS_Store", "Thumbs.db"};

CoreError refused(KindNameRefusal r) { return CoreError::Invalid(std::string(refusal_code(r))); }

// Depends on the slug alone, so the callers run it before they take the lock.
Result<void> check_custom_id(std::string_view slug) {
  if (codex::is_reserved_slug(slug)) return fail(CoreError::Invalid(fmt::format("kind_builtin: {} is a built-in kind", slug)));
  return {};
}

// The definition comes back as a copy, so set_kind can change it after erasing the same kind from
// its list.
Result<CodexKindDef> find_kind(const std::vector<CodexKindDef>& kinds, std::string_view slug) {
  auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CodexKindDef& d) { return d.id == slug; });
  if (it == kinds.end()) return fail(CoreError::NotFound(fmt::format("Codex kind {}", slug)));
  return *it;
}

// The write lock on zazuv.yaml with the file read again under it. The kinds
// list goes back into it whole: worked out from the file as it is now, a
// kind another program has just added or changed stays as that program
// left it.
Result<project::WriteLock> lock_project_file(ProjectStore& store) {
  // The caller has to keep the returned lock in a local variable until its last write.
  project::WriteLock lock = TRY(project::lock_binder(store, format::kProjectFile));
  TRY(project::reload_project_file(store));
  return lock;
}

// Needs the write lock held. The reload brings the store up to the file just written, before the
// callers build their reply from it.
Result<void> save_kind(ProjectStore& store, const CodexKindDef& def) {
  TRY(plot::write_codex_kinds(store, plot::upsert_codex_kind(store, def)));
  TRY(project::reload_project_file(store));
  return {};
}

// The trashed entry comes back into the target kind when restored. With the
// write lock held, so the entry is edited as the disk holds it.
Result<void> retarget_trashed(ProjectStore& store, const IndexEntry& node, const std::string& target_id) {
  const std::string text = TRY(project::read_bytes(store.files, node.path));
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(project::format_error(store.files, node.path, parsed.error().text()));
  FrontMatter changed = parsed->meta;
  // Only this field changes: the file stays at its path in the trash.
  changed.trashed_from = target_id;
  std::optional<std::string> edited =
      frontmatter::edit_doc_in_place(text, parsed->meta, changed, frontmatter::kCodexEntryKeys);
  // When the text can't be edited in place, the whole front matter is built anew from the changed
  // fields and the body is put back after it as it was split off. An entry whose kind can't be
  // told is written as custom.
  if (!edited) {
    util::warn(fmt::format("{}: frontmatter re-serialised", project::display_path(store.files, node.path)));
    const CodexKind kind = codex::node_kind(node).value_or(CodexKind::custom);
    edited = codex::build_front_matter(store, changed, kind, binder::node_title(node)) +
             std::string(parsed->split.body);
  }
  return project::write_file(store.files, node.path, *edited);
}

}  // namespace

Result<CodexKindMade> create_kind(ProjectHandle& handle, std::string_view name, Ink color) {
  return codex::run_codex_op(handle, true, [&](ProjectStore& store) -> Result<CodexKindMade> {
    const project::WriteLock lock = TRY(lock_project_file(store));
    const std::vector<CodexKindDef> kinds = project::codex_kinds(store);
    auto cleaned = check_new_kind_name(name, kinds);
    if (!cleaned) return fail(refused(cleaned.error()));
    std::vector<std::string> taken;
    for (const CodexKindDef& k : kinds) taken.push_back(k.id);
    // Names found in the custom folder count as taken beside the listed ids, so a folder that no
    // definition mentions still keeps its name from a new kind. A missing folder adds nothing.
    if (auto folder = TRY(project::stat(store.files, kCustomFolder)); folder && folder->is_dir)
      for (std::string& entry : TRY(project::list_dir_names(store.files, kCustomFolder))) taken.push_back(std::move(entry));
    const std::string slug = new_kind_slug(*cleaned, taken);
    TRY(save_kind(store, CodexKindDef{slug, *cleaned, color, true}));
    return CodexKindMade{slug, project::build_info(store).project};
  });
}

Result<ProjectInfo> set_kind(ProjectHandle& handle, std::string_view slug, const CodexKindPatch& patch) {
  return codex::run_codex_op(handle, true, [&](ProjectStore& store) -> Result<ProjectInfo> {
    TRY(check_custom_id(slug));
    const project::WriteLock lock = TRY(lock_project_file(store));
    std::vector<CodexKindDef> kinds = project::codex_kinds(store);
    CodexKindDef def = TRY(find_kind(kinds, slug));
    if (patch.name) {
      // The kind's own definition leaves this local list first, or its present name would count
      // against the new one. The list serves the check only; save_kind works from the store.
      std::erase_if(kinds, [&](const CodexKindDef& d) { return d.id == slug; });
      auto cleaned = check_new_kind_name(*patch.name, kinds);
      if (!cleaned) return fail(refused(cleaned.error()));
      def.name = std::move(*cleaned);
    }
    if (patch.color) def.color = *patch.color;
    // Set whatever the patch holds, so even a patch without name or color saves the kind as
    // listed.
    def.listed = true;
    TRY(save_kind(store, def));
    return project::build_info(store).project;
  });
}

Result<ProjectInfo> delete_kind(ProjectHandle& handle, std::string_view slug, const std::optional<CodexKindMove>& move_to) {
  return codex::run_codex_op(handle, true, [&](ProjectStore& store) -> Result<ProjectInfo> {
    TRY(check_custom_id(slug));
    // Held for the whole deletion: the entries are rewritten and moved, the
    // trashed ones and the templates rewritten, and zazuv.yaml written last,
    // each from what the disk holds under it, and a write of an entry by
    // another program lands before its move or finds it gone.
    const project::WriteLock lock = TRY(lock_project_file(store));
    // Called for its error alone: an unknown slug ends here, before anything is written.
    TRY(find_kind(project::codex_kinds(store), slug));
    const Kind kind{std::nullopt, std::string(slug)};
    std::optional<Kind> target;
    if (move_to) {
      target = TRY(resolve_kind(store, move_to->kind, move_to->custom_kind));
      // Moving a kind to itself would leave its entries in place while their definition is
      // dropped.
      if (*target == kind) return fail(CoreError::Invalid("kind_unknown: can't move a kind's entries to itself"));
    }
    const std::string id = kind_id(kind);
    // Ids are gathered first, so the index is not being walked while entries are patched.
    std::vector<std::string> live, trashed;
    for (const auto& [node_id, node] : store.index.entries) {
      if (!node.in_trash) {
        // A live entry belongs to the kind by its path, a trashed one by the kind id recorded in
        // trashed_from.
        if (kind_of_path(node.path) == kind) live.push_back(node_id);
      } else if (node.is_doc() && codex::node_kind(node) && node.doc()->front.trashed_from == id) {
        trashed.push_back(node_id);
      }
    }
    // Without a target only an empty kind can go, and trashed entries count too: two live and one
    // trashed give "kind_not_empty: 2 entries, 1 in the trash".
    if (!target) {
      if (!live.empty() || !trashed.empty())
        return fail(CoreError::Invalid(fmt::format("kind_not_empty: {} entries, {} in the trash", live.size(), trashed.size())));
      TRY(move_kind_templates(store, slug, std::nullopt));
      TRY(delete_kind_folder(store, slug));
      return project::build_info(store).project;
    }
    CodexPatch to_target;
    to_target.kind = kind_tag(*target);
    // The tag alone names a built-in kind; a custom one needs its slug as well.
    if (!target->builtin) to_target.custom_kind = target->slug;
    // The first failure ends the deletion, and nothing here moves the earlier entries back.
    for (const std::string& entry : live) TRY(codex::apply_patch(store, entry, to_target, false));
    const std::string target_id = kind_id(*target);
    for (const std::string& entry : trashed) TRY(retarget_trashed(store, store.index.entries.at(entry), target_id));
    TRY(move_kind_templates(store, slug, target));
    (void)project::rescan(store);
    codex::rebuild_mention_index(store, true);
    TRY(delete_kind_folder(store, slug));
    return project::build_info(store).project;
  });
}

Result<void> delete_kind_folder(ProjectStore& store, std::string_view slug) {
  // Read from the loaded config, so the caller must have reloaded it under the lock.
  std::vector<CodexKindDef> kinds = format::read_codex_kinds(store.config);
  std::erase_if(kinds, [&](const CodexKindDef& d) { return d.id == slug; });
  TRY(plot::write_codex_kinds(store, kinds));
  const std::string folder = fmt::format("{}/{}", kCustomFolder, slug);
  if (auto found = TRY(project::stat(store.files, folder)); found && found->is_dir) {
    const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
    // True for an empty folder as well. One other name, say "notes.md" beside ".DS_Store", keeps
    // the folder and everything in it.
    const bool only_desktop_files = std::all_of(names.begin(), names.end(), [](const std::string& n) {
      return std::find(std::begin(kDesktopFiles), std::end(kDesktopFiles), n) != std::end(kDesktopFiles);
    });
    if (only_desktop_files) {
      // The definition is already gone from the file by now, so a folder that can't be removed
      // gives a warning and not an error.
      for (const std::string& n : names) (void)project::remove_file(store.files, fmt::format("{}/{}", folder, n));
      if (auto removed = project::remove_dir(store.files, folder); !removed)
        util::warn(fmt::format("{} not removed: {}", folder, removed.error().message()));
    }
  }
  TRY(project::reload_project_file(store));
  (void)project::rescan(store);
  return {};
}

}  // namespace zazuv::kinds
