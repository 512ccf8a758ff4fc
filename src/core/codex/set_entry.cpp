/*
 * Edits the codex keys in one entry's front matter and moves the entry's file when its kind
 * changes. `set_entry` runs `apply_patch` inside `run_codex_op`. `apply_patch` takes the binder
 * write lock, checks the patch, reads the file and merges the patch into the values found there.
 * Only changed keys are edited on their own lines. The result is parsed back, and if it does not
 * say what was meant, the whole front matter is written anew. The file is written before it is
 * moved, and the index is brought up to date after both.
 */
#include "core/codex/set_entry.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/assets/image_link.hpp"
#include "core/codex/codex_op.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/entry_yaml.hpp"
#include "core/codex/mention_index.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/watch/catch_up.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/binder/node_scope.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/documents/doc_meta_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/kinds/codex_kinds.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_files.hpp"
#include "core/project/records/project_defs_json.hpp"

namespace zazuv::codex {
namespace {

using yaml::Generic;

// The keys `apply_patch` may change, left out when it compares the rest of the record before and
// after an edit. A patched key missing from this list would make each edit of it look like damage
// and force the whole front matter to be rewritten.
constexpr std::string_view kStripped[] = {"aliases", "summary", "tint", "portrait", "portrait_focus", "kind", "link"};

std::string ink_word(Ink ink) { return std::string(json::enum_text(ink)); }

// Writing goes through the YAML writer so that text needing quotes gets them. Trailing line breaks
// are cut because a `KeyEdit` line must not carry one.
std::string patch_line(std::string_view key, const Generic& value) {
  std::string text = to_yaml_text(key, yaml::to_value(value));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The codex values a patch can change, as read from a front matter.
struct CodexValues {
  std::vector<Alias> aliases;
  std::optional<std::string> summary;
  std::optional<Ink> tint;
  std::optional<std::string> portrait;
  std::optional<std::array<float, 2>> focus;
  bool link = true;
  // Whole-value equality decides whether an edited file reads back as intended, so a field added
  // here is checked there too.
  bool operator==(const CodexValues&) const = default;
};

// The initialiser is positional, so its order must follow the fields of `CodexValues`.
CodexValues codex_values_of(const CodexEntry& e) { return {e.aliases, e.summary, e.tint, e.portrait, e.portrait_focus, e.link}; }

// Reads codex values from a given front matter instead of the index, so the text on disk and an
// edited text not yet written go through the same reading. Reading warnings land in a local list
// and are discarded.
CodexEntry read_patched_front(const IndexEntry& node, const kinds::Kind& kind, const FrontMatter& front) {
  Warnings dropped;
  std::optional<std::string> slug;
  // Only a kind that is not built in hands its slug on.
  if (!kind.builtin) slug = kind.slug;
  return read_entry(node.id, kinds::kind_tag(kind), std::move(slug), binder::node_title(node), node.path, front.meta,
                    front.extra, dropped);
}

// Sets the key, or removes it when there is no value; removing an absent key does nothing.
void set_patched_key(FrontMatter& front, std::string_view key, std::optional<Generic> value) {
  if (value) {
    front.extra[std::string(key)] = std::move(*value);
  } else {
    front.extra.erase(std::string(key));
  }
}

std::string entry_file_stem(std::string_view path) {
  // Without a slash `rfind` gives `npos`, and adding 1 wraps to 0, so the whole path is the name.
  // "a/b/Ann.md" gives "Ann".
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// After a failure once the entry's file may have changed: the index reads
// it again (the whole project when that file cannot be read), so that the
// entry list shows what the disk holds, although the write is the
// program's own and the watcher leaves it alone.
void reread_entry(ProjectStore& store, std::string_view id) {
  if (!project::load_doc(store, id)) (void)project::rescan(store);
}

// Moves the entry's file into the kind's folder under a free name; the new path.
Result<std::string> move_to_kind_folder(ProjectStore& store, const std::string& path, const kinds::Kind& kind) {
  // The folder is made sure of first, because the free name is chosen from a listing of it.
  const std::string folder = kinds::kind_folder(kind);
  TRY(ensure_kind_folder(store, folder));
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
  std::string new_path = binder::join_path(folder, naming::unique_name(entry_file_stem(path), ".md", names));
  // The name was free when listed; a file that appeared there since is
  // never replaced.
  TRY(project::move_path_new(store.files, path, new_path));
  return new_path;
}

}  // namespace

Result<std::optional<std::string>> check_portrait(std::string_view text) {
  const std::string trimmed = unicode::trim_white_space(text);
  // Blank text is a success without a path, which `apply_patch` treats as removing the portrait.
  if (trimmed.empty()) return std::optional<std::string>{};
  const Generic value = Generic::of_text(trimmed);
  std::optional<std::string> path = assets::parse_portrait(&value);
  if (!path) return fail(CoreError::Invalid("portrait must be an image inside _assets/"));
  return path;
}

Result<std::array<float, 2>> check_portrait_focus(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return fail(CoreError::Invalid("portrait_focus must be finite coordinates"));
  // Clamping comes before rounding, so values out of range end on the border: 1.3 becomes 1 and
  // -0.2 becomes 0, while 0.456 goes through 46 to 0.46.
  auto round = [](float c) { return std::round(std::clamp(c, 0.0f, 1.0f) * 100.0f) / 100.0f; };
  return std::array<float, 2>{round(x), round(y)};
}

std::optional<std::string> edit_lines_in_place(std::string_view text, const std::vector<KeyEdit>& edits) {
  frontmatter::FrontSplit s = frontmatter::split_lenient(text);
  // Without front matter there are no lines to edit, and bytes that are not UTF-8 are not touched
  // line by line. The caller then has to find another way.
  if (!s.has_front_matter || !unicode::is_valid_utf8(s.yaml)) return std::nullopt;
  Lines lines = yaml::split_lines(s.yaml);
  // Each edit works on the lines the previous one left. One that fails gives up the whole set, so
  // a half-edited text is never returned.
  for (const KeyEdit& e : edits) {
    auto edited = frontmatter::set_key_in_place(std::move(lines), s.newline, e.key, e.line, frontmatter::kCodexEntryKeys);
    if (!edited) return std::nullopt;
    lines = std::move(*edited);
  }
  // The YAML sits right behind the opening part. What comes before and after it is copied byte for
  // byte, so the body stays as it was.
  const std::size_t open = frontmatter::opening_length(s);
  std::string out(text.substr(0, open));
  out += yaml::join_lines(lines);
  out += text.substr(open + s.yaml.size());
  return out;
}

// Works on a copy, since the caller still needs the full record for the rewrite.
FrontMatter strip_codex_keys(const FrontMatter& front) {
  FrontMatter copy = front;
  for (std::string_view key : kStripped) copy.extra.erase(std::string(key));
  return copy;
}

Result<std::optional<CodexEntry>> apply_patch(ProjectStore& store, std::string_view id, const CodexPatch& patch,
                                              bool rescan) {
  // The file is read, edited and written whole, and moved to its kind's
  // folder, under the write lock: a body another program writes meanwhile
  // would be put back to the one read, and an entry it moved is found
  // where it is now.
  const project::WriteLock lock = TRY(project::lock_binder(store, "codex"));
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  // Being a codex entry follows from the path: a document in a kind's folder that is not in the
  // trash. A folder node has no kind here and is refused below.
  const std::optional<kinds::Kind> old_kind = node->is_doc() ? kinds::kind_of_path(node->path) : std::nullopt;
  if (!old_kind || node->in_trash) return fail(CoreError::Invalid(fmt::format("{} is not a Codex entry", id)));
  // Aliases and kind are checked before the file is read, and the other values before it is
  // written, so a refused patch leaves the file untouched.
  std::optional<std::vector<Alias>> aliases;
  if (patch.aliases) aliases = TRY(check_aliases(*patch.aliases));
  if (patch.custom_kind && !patch.kind) return fail(CoreError::Invalid("kind_unknown: `custom_kind` without `kind`"));
  const kinds::Kind new_kind = patch.kind ? TRY(kinds::resolve_kind(store, *patch.kind, patch.custom_kind)) : *old_kind;

  const std::string path = node->path;
  const std::string text = TRY(project::read_bytes(store.files, path));
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(project::format_error(store.files, path, parsed.error().text()));
  // The comparison starts from the file just read, not from the index, which may lag behind
  // another program's save.
  const CodexEntry current = read_patched_front(*node, *old_kind, parsed->meta);

  // A patch field has three states: absent keeps the current value, null clears it, and a value
  // replaces it. For `summary`, neither branch runs when the field is absent.
  CodexValues next = codex_values_of(current);
  if (aliases) next.aliases = std::move(*aliases);
  if (patch.summary.is_null()) next.summary.reset();
  if (patch.summary.has_value()) next.summary = normalise_summary(patch.summary.value());
  if (patch.tint.is_null()) next.tint.reset();
  if (patch.tint.has_value()) next.tint = patch.tint.value();
  if (patch.portrait.is_null()) next.portrait.reset();
  if (patch.portrait.has_value()) {
    next.portrait = TRY(check_portrait(patch.portrait.value()));
    // A picture that is a link out of the project is no picture inside it.
    if (next.portrait) {
      const std::filesystem::path abs = TRY(project::resolve_path(store.files, *next.portrait));
      if (TRY(project::leads_outside(store.files, abs))) {
        return fail(CoreError::Invalid("portrait must be an image inside _assets/"));
      }
    }
  }
  if (patch.portrait_focus.is_null()) next.focus.reset();
  if (patch.portrait_focus.has_value()) {
    const auto& p = patch.portrait_focus.value();
    next.focus = TRY(check_portrait_focus(p[0], p[1]));
  }
  // A focus means nothing without a picture, so removing the portrait removes the focus too, even
  // one given in the same patch.
  if (!next.portrait) next.focus.reset();
  if (patch.link) next.link = *patch.link;
  // This compares tags only, as the `kind` line is built from the tag. Whether the file moves is
  // decided further down on the whole kind.
  const bool kind_word_changes = kinds::kind_tag(new_kind) != kinds::kind_tag(*old_kind);

  const CodexValues was = codex_values_of(current);
  // Only values that differ get an edit. A patch that repeats what the file says yields an empty
  // list and no write.
  std::vector<KeyEdit> edits;
  if (next.aliases != was.aliases) edits.push_back({"aliases", aliases_yaml(next.aliases)});
  if (next.summary != was.summary)
    edits.push_back({"summary", next.summary ? std::optional(patch_line("summary", Generic::of_text(*next.summary))) : std::nullopt});
  if (next.tint != was.tint)
    edits.push_back({"tint", next.tint ? std::optional(fmt::format("tint: {}", ink_word(*next.tint))) : std::nullopt});
  if (next.portrait != was.portrait)
    edits.push_back({"portrait", next.portrait ? std::optional(patch_line("portrait", Generic::of_text(*next.portrait))) : std::nullopt});
  if (next.focus != was.focus)
    edits.push_back({"portrait_focus", next.focus ? std::optional(portrait_focus_yaml((*next.focus)[0], (*next.focus)[1])) : std::nullopt});
  // Linking is the default, so true is stored by removing the key and only false is written out.
  if (next.link != was.link) edits.push_back({"link", next.link ? std::nullopt : std::optional<std::string>("link: false")});
  if (kind_word_changes) edits.push_back({"kind", fmt::format("kind: {}", kind_word(kinds::kind_tag(new_kind)))});

  bool rewritten = false;
  if (!edits.empty()) {
    std::optional<std::string> out = edit_lines_in_place(text, edits);
    if (out) {
      // The edited text is parsed again before it is trusted. It must give exactly the wanted
      // values and leave the other keys as they were; otherwise the edit is thrown away.
      auto back = frontmatter::parse(*out);
      const bool same = back && codex_values_of(read_patched_front(*node, *old_kind, back->meta)) == next &&
                        strip_codex_keys(back->meta) == strip_codex_keys(parsed->meta) &&
                        (!kind_word_changes ||
                         [&] {
                           // `CodexValues` has no kind, and both sides of the comparison above
                           // strip that key, so the written word is checked on its own.
                           auto k = back->meta.extra.find("kind");
                           return k != back->meta.extra.end() && k->second.as_text() &&
                                  *k->second.as_text() == kind_word(kinds::kind_tag(new_kind));
                         }());
      if (!same) out.reset();
    }
    if (!out) {
      util::warn(fmt::format("{}: frontmatter re-serialised", path));
      // The fallback starts from the full parsed record, so keys outside the codex set are carried
      // over. Every codex key is then set or erased from `next`, changed or not.
      FrontMatter front = parsed->meta;
      std::optional<Generic> alias_list;
      // An empty alias list leaves `alias_list` unset, which erases the key instead of writing an
      // empty list.
      if (!next.aliases.empty()) {
        Generic::List items;
        for (const Alias& a : next.aliases) items.push_back(alias_value(a));
        alias_list = Generic::of_list(std::move(items));
      }
      set_patched_key(front, "aliases", std::move(alias_list));
      set_patched_key(front, "summary", next.summary ? std::optional(Generic::of_text(*next.summary)) : std::nullopt);
      set_patched_key(front, "tint", next.tint ? std::optional(Generic::of_text(ink_word(*next.tint))) : std::nullopt);
      set_patched_key(front, "portrait", next.portrait ? std::optional(Generic::of_text(*next.portrait)) : std::nullopt);
      set_patched_key(front, "portrait_focus",
                next.focus ? std::optional(Generic::of_list({Generic::of_float((*next.focus)[0]), Generic::of_float((*next.focus)[1])}))
                           : std::nullopt);
      set_patched_key(front, "kind", Generic::of_text(std::string(kind_word(kinds::kind_tag(new_kind)))));
      set_patched_key(front, "link", next.link ? std::nullopt : std::optional(Generic::of_bool(false)));
      // The new front matter is put before the body exactly as it was parsed.
      out = entry_front_matter(front, kinds::kind_tag(new_kind), entry_file_stem(path)) + std::string(parsed->split.body);
    }
    // Identical text is not written, so `rewritten` stays false and a later failed move has
    // nothing to read again.
    if (*out != text) {
      if (auto w = project::write_file(store.files, path, *out); !w) {
        // A flush that failed after the rename leaves the new text in place.
        reread_entry(store, id);
        return fail(std::move(w).error());
      }
      rewritten = true;
    }
  }

  // The whole kind is compared here, not just its tag, so kinds that share a tag but differ
  // otherwise still cause a move.
  if (new_kind == *old_kind) {
    // The entry is loaded from disk first, because the mention index and the answer are both taken
    // from the store.
    TRY(project::load_doc(store, id));
    rebuild_mention_index(store, false);
    return std::optional(TRY(entry_by_id(store, id)));
  }
  auto moved = move_to_kind_folder(store, path, new_kind);
  if (!moved) {
    // The file stays where it was, rewritten: the index takes its new values.
    if (rewritten) reread_entry(store, id);
    return fail(std::move(moved).error());
  }
  const std::string& new_path = *moved;
  // The file already lies at its new path, so the index must follow: first the path, then the
  // parent, then the new folder's list of children. This is all the caller gets without `rescan`.
  binder::rebase_paths(store.index, id, new_path, false);
  const std::string parent = kinds::kind_id(new_kind);
  store::set_parent(store.index, id, parent);
  if (auto folder_node = store.index.entries.find(parent); folder_node != store.index.entries.end()) {
    folder_node->second.children.push_back(std::string(id));
  }
  // Without a rescan the mention index is not rebuilt either; that is left to the caller.
  if (!rescan) return std::optional<CodexEntry>{};
  (void)project::rescan(store);
  rebuild_mention_index(store, false);
  return std::optional(TRY(entry_by_id(store, id)));
}

Result<CodexEntry> set_entry(ProjectHandle& handle, std::string_view id, const CodexPatch& patch) {
  return run_codex_op(handle, false, [&](ProjectStore& store) -> Result<CodexEntry> {
    // With `rescan` true, both successful ways out of `apply_patch` carry an entry, so the empty
    // case below only guards that agreement.
    std::optional<CodexEntry> entry = TRY(apply_patch(store, id, patch, true));
    if (!entry) return fail(CoreError::NotFound(std::string(id)));
    return std::move(*entry);
  });
}

}  // namespace zazuv::codex
