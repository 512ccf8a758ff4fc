/*
 * Creates codex entries as text files with front matter and keeps the project index in step. A
 * request passes through create_entry in fixed stages: check title and aliases, choose a template,
 * build and parse the text, seed templates and folder, then write the file and enter it in the
 * index. The two _op functions wrap this in run_codex_op, which holds the store lock and rebuilds
 * the mention index unless the `settle` callback already did. Input is checked before the first
 * write, so a refused request creates no file. The list functions only read, under the same lock.
 */
#include "core/codex/create_entry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fs/work_aside.hpp"
#include "base/ids.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/codex/codex_op.hpp"
#include "core/codex/entry_name.hpp"
#include "core/codex/entry_yaml.hpp"
#include "core/codex/mention_index.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/binder/binder_create.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/front_split.hpp"
#include "core/project/kinds/codex_kinds.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_files.hpp"
#include "core/project/reconcile/reconcile.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::codex {
namespace {

using yaml::Generic;

constexpr std::string_view kTemplatesFolder = "templates";
// Keys of a template that the new entry does not carry over as they are.
constexpr std::string_view kNotCarried[] = {"id",       "title",          "template_for", "trashed_from", "kind",
                                            "aliases",  "summary",        "tint",         "portrait",
                                            "portrait_focus", "link",     "name",         "family",       "meta"};

// What to write into the templates folder: nothing, the full builtin set, or a lore template
// alone.
enum class Seed { none, all, add_lore };

// The members are independent: for a builtin kind, an empty template id in a project without the
// folder gives no template but still Seed::all.
struct TemplateChoice {
  std::optional<templates::Template> t;
  Seed seed = Seed::none;
};

templates::TemplateFor template_target_of(CodexKind k) {
  switch (k) {
    case CodexKind::character: return templates::TemplateFor::character;
    case CodexKind::place: return templates::TemplateFor::place;
    case CodexKind::item: return templates::TemplateFor::item;
    case CodexKind::lore: return templates::TemplateFor::lore;
    case CodexKind::custom: break;
  }
  return templates::TemplateFor::custom;
}

// The per-kind file "templates/<word or slug>.md" when it reads and fits;
// a missing or unreadable file is no template.
std::optional<templates::Template> per_kind_template(ProjectStore& store, const kinds::Kind& kind) {
  const std::string name = kind.builtin ? std::string(kind_word(*kind.builtin)) : kind.slug;
  auto read = templates::read_template_file(store, fmt::format("{}/{}.md", kTemplatesFolder, name));
  if (!read || !*read) return std::nullopt;
  // The file name alone isn't enough: a file named for characters whose target is place is
  // ignored. A custom kind's template has to carry its slug as well.
  const bool fits = kind.builtin ? (*read)->target == template_target_of(*kind.builtin) : template_fits_custom_kind(kind, **read);
  if (!fits) return std::nullopt;
  return std::move(**read);
}

// `template_id` has three meanings: unset takes the kind's default, empty asks for no template,
// and any other value must resolve to a template of this kind or the call fails. A default file
// that is missing or doesn't fit is passed over silently, since the caller didn't ask for it by
// id.
Result<TemplateChoice> choose_template(ProjectStore& store, const kinds::Kind& kind,
                                       const std::optional<std::string>& template_id) {
  const bool has_dir = TRY(templates::has_templates_dir(store));
  TemplateChoice choice;
  // This branch leaves `seed` at none: creating an entry of a custom kind doesn't fill a missing
  // templates folder.
  if (!kind.builtin) {
    if (!template_id) {
      if (has_dir) choice.t = per_kind_template(store, kind);
    } else if (!template_id->empty()) {
      templates::Template t = TRY(templates::resolve_template(store, *template_id));
      if (!template_fits_custom_kind(kind, t))
        return fail(CoreError::Invalid(fmt::format("{} is not a template for the {} kind", *template_id, kind.slug)));
      choice.t = std::move(t);
    }
    return choice;
  }
  const CodexKind k = *kind.builtin;
  if (template_id) {
    if (!template_id->empty()) {
      templates::Template t = TRY(templates::resolve_template(store, *template_id));
      if (t.target != template_target_of(k))
        return fail(CoreError::Invalid(fmt::format("{} is not a {} template", *template_id, kind_word(k))));
      choice.t = std::move(t);
    }
    if (!has_dir) choice.seed = Seed::all;
    return choice;
  }
  const std::string builtin_id = fmt::format("builtin:{}", kind_word(k));
  if (!has_dir) {
    // Taken by its builtin id, because the files that create_entry seeds later don't exist yet at
    // this point.
    choice.t = TRY(templates::resolve_template(store, builtin_id));
    choice.seed = Seed::all;
    return choice;
  }
  // Only lore gets this extra step when the folder exists: if no file in it targets lore, the
  // builtin one is used and added. If one does, but under a name other than the per-kind one, the
  // lookup below doesn't pick it and the entry may start without a template.
  if (k == CodexKind::lore) {
    const std::vector<templates::Template> found = TRY(templates::scan_templates_dir(store));
    const bool has_lore = std::any_of(found.begin(), found.end(),
                                      [](const templates::Template& t) { return t.target == templates::TemplateFor::lore; });
    if (!has_lore) {
      choice.t = TRY(templates::resolve_template(store, builtin_id));
      choice.seed = Seed::add_lore;
      return choice;
    }
  }
  choice.t = per_kind_template(store, kind);
  return choice;
}

std::string strip_created_breaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string render_created(std::string_view key, const Generic& value) {
  return to_yaml_text(key, yaml::to_value(value));
}

// A key of a template's front matter as a loose value; none when unset.
std::optional<Generic> template_key_value(const FrontMatter& f, std::string_view key) {
  auto text = [](const std::optional<std::string>& t) -> std::optional<Generic> {
    if (!t) return std::nullopt;
    return Generic::of_text(*t);
  };
  // These keys are read from fields of their own; only the others are looked up in `extra` at the
  // end.
  if (key == "label") return text(f.label);
  if (key == "status") return text(f.status);
  if (key == "synopsis") return text(f.synopsis);
  if (key == "keywords") {
    Generic::List words;
    for (const std::string& w : f.keywords) words.push_back(Generic::of_text(w));
    return Generic::of_list(std::move(words));
  }
  if (key == "target") {
    if (!f.target) return std::nullopt;
    return Generic::of_int(*f.target);
  }
  auto it = f.extra.find(std::string(key));
  if (it == f.extra.end()) return std::nullopt;
  return it->second;
}

// The whole fenced front matter of a new entry.
std::string new_entry_front(const std::string& id, const std::string& title, const kinds::Kind& kind,
                            const std::vector<Alias>& aliases, const NewEntry& entry,
                            const std::optional<templates::Template>& t) {
  const FrontMatter empty;
  // Without a template an empty front matter takes its place, so most of the code below needs no
  // separate path.
  const FrontMatter& tf = t ? t->front : empty;
  auto extra = [&](std::string_view key) -> const Generic* {
    auto it = tf.extra.find(std::string(key));
    return it == tf.extra.end() ? nullptr : &it->second;
  };
  std::string out;
  out += render_created("id", Generic::of_text(id));
  out += render_created("title", Generic::of_text(title));
  out += fmt::format("kind: {}\n", kind_word(kinds::kind_tag(kind)));
  if (auto line = aliases_yaml(aliases)) out += *line + "\n";
  for (std::string_view key : {"summary", "tint", "portrait"}) {
    const Generic* v = extra(key);
    if (v && !v->is_null()) out += render_created(key, *v);
  }
  if (auto focus = read_portrait_focus(extra("portrait_focus"))) {
    out += portrait_focus_yaml((*focus)[0], (*focus)[1]) + "\n";
  }
  // Only an explicit false is written; true, unset and a value that isn't a bool produce no line.
  if (const Generic* link = extra("link"); link && link->as_bool() && !*link->as_bool()) out += "link: false\n";
  // A name given with the request wins over the template's.
  if (entry.name) {
    out += entry_name_yaml(*entry.name) + "\n";
  } else if (const Generic* name = extra("name")) {
    out += strip_created_breaks(render_created("name", *name)) + "\n";
  }
  if (auto line = family_yaml(entry.family)) out += *line + "\n";
  out += meta_block_yaml(tf.meta);
  if (t) {
    for (const std::string& key : t->top_keys) {
      // The listed keys were handled above or belong to the template itself. Copying them here
      // would write `title` twice, for example, or put the template's id after the new one.
      if (std::find(std::begin(kNotCarried), std::end(kNotCarried), key) != std::end(kNotCarried)) continue;
      if (auto v = template_key_value(tf, key)) out += render_created(key, *v);
    }
  }
  return frontmatter::fence(out);
}

Result<void> seed_templates(ProjectStore& store, Seed seed) {
  if (seed == Seed::all) return templates::seed_builtin_templates(store);
  if (seed != Seed::add_lore) return {};
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, kTemplatesFolder));
  // A lore.md may already be there with another target, since choose_template looked at targets
  // and not at names, so the name is made unique among the folder's files.
  const std::string name = naming::unique_name("lore", ".md", names);
  return project::write_new_file(store.files, fmt::format("{}/{}", kTemplatesFolder, name),
                                 templates::builtin_template(store.config.lang, CodexKind::lore));
}

// The mention index rebuilt once an entry is created, and the entries the
// reply carries.
std::vector<CodexEntry> settle_created(ProjectStore& store) {
  // The flag is the same `false` that the commands below give the frame, which is why this rebuild
  // can take the place of the frame's own.
  rebuild_mention_index(store, false);
  return collect_entries(store);
}

}  // namespace

// Trims each alias in its own copy of the list; a single blank one fails the whole call, and
// repeats are kept.
Result<std::vector<Alias>> check_aliases(std::vector<Alias> aliases) {
  for (Alias& a : aliases) {
    a.text = unicode::trim_white_space(a.text);
    if (a.text.empty()) return fail(CoreError::Invalid("an alias is blank"));
  }
  return aliases;
}

bool template_fits_custom_kind(const kinds::Kind& kind, const templates::Template& t) {
  return !kind.builtin && t.target == templates::TemplateFor::custom && t.custom_kind == kind.slug;
}

Result<void> ensure_kind_folder(ProjectStore& store, std::string_view folder) {
  if (TRY(project::stat(store.files, folder))) return {};
  return project::create_dir_all(store.files, folder);
}

// On success a given `settle` runs once, either beside the file write or after the rescan at the
// end. In the first case it may run on another thread and before the outcome of the write is
// known, so it can have run even though an error is returned.
Result<std::string> create_entry(ProjectStore& store, const NewEntry& entry,
                                 const std::function<void(ProjectStore&)>& settle) {
  // The aside thread wakes now, to be running when the filing is handed over.
  fsx::expect_work_aside();
  const std::string title = TRY(project::require_title(entry.title));
  std::vector<Alias> aliases = TRY(check_aliases(entry.aliases));
  TemplateChoice choice = TRY(choose_template(store, entry.kind, entry.template_id));
  const std::string id =
      entry.id ? *entry.id : ids::new_id_where([&](const std::string& c) { return store.index.entries.contains(c); });
  if (choice.t) {
    Warnings dropped;
    auto it = choice.t->front.extra.find("aliases");
    // The caller's aliases come first, and a template alias equal to one already in the list is
    // left out. What read_aliases reports in `dropped` is discarded.
    for (Alias& a : read_aliases(it == choice.t->front.extra.end() ? nullptr : &it->second, dropped)) {
      if (std::find(aliases.begin(), aliases.end(), a) == aliases.end()) aliases.push_back(std::move(a));
    }
  }
  std::string text = new_entry_front(id, title, entry.kind, aliases, entry, choice.t);
  if (choice.t) text += templates::fill_placeholders(choice.t->body, title, binder::today(store));
  // The text is read back before anything is written: this shows that the front matter parses and
  // supplies the parts of the index entry.
  auto parsed = frontmatter::parse(text);
  if (!parsed) return fail(CoreError::Invalid(fmt::format("the new entry doesn't parse: {}", parsed.error().text())));

  TRY(seed_templates(store, choice.seed));
  const std::string folder = kinds::kind_folder(entry.kind);
  // Remembered before the folder is made, because may_file below depends on whether it was there
  // already.
  const bool folder_was_there = TRY(project::stat(store.files, folder)).has_value();
  if (!folder_was_there) TRY(project::create_dir_all(store.files, folder));
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
  const std::string file = naming::unique_name(naming::title_stem(title), ".md", names);
  const std::string path = binder::join_path(folder, file);

  const std::string parent = kinds::kind_id(entry.kind);
  IndexEntry node;
  node.id = id;
  node.path = path;
  node.parent = parent;
  node.part = project::make_doc_entry(std::string(parsed->split.head), std::move(parsed->meta),
                                      std::string(parsed->split.body));
  // The new file goes where reading the folder again would put it; the
  // whole project is read again only where that place cannot be told from
  // the index: a folder or templates made just now, a view already stale,
  // or names that a sync copy could claim.
  const bool copies_possible = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return !conflicts::onedrive_candidates(n).empty();
  }) || reconcile::is_skipped_entry(store.files, folder, file, false);
  const bool may_file = folder_was_there && choice.seed == Seed::none && !store.stale && !copies_possible;
  // Filing touches only the index and the codex state, and writing only the
  // files' own state, so filing and the caller's settling run on the aside
  // thread while the new file is written, flushed and moved in; should the
  // write fail after all, the project is read again, which leaves out what
  // is not on the disk. When that thread is busy they run while the file is
  // flushed.
  bool filed = false;
  const auto folder_entry = store.index.entries.find(parent);
  // Taken before filing can change it, since undoing the filing needs the earlier value.
  const bool order_pending_before = folder_entry != store.index.entries.end() && folder_entry->second.order_pending;
  const WhileFlushing file_while_writing = [&] {
    // A refusal leaves `filed` false, and the path with a full rescan takes over after the write.
    if (!reconcile::file_new_document(store.index, node)) return;
    filed = true;
    ++store.index_generation;
    if (settle) settle(store);
  };
  // The name was free when the folder was listed; never replace a file that
  // appeared there since.
  Result<void> written;
  if (!may_file) {
    written = project::write_new_file(store.files, path, text);
  } else if (fsx::WorkAside aside(file_while_writing); aside.handed()) {
    written = project::write_new_file(store.files, path, text);
    // `filed` is a plain bool that the other thread sets, so the wait must come before it is read
    // below.
    aside.wait();
  } else {
    written = project::write_new_file(store.files, path, text, file_while_writing);
  }
  // The index may now hold an entry whose file was not written. The rescan runs only in that case
  // and drops it; if the rescan fails too, a look at the disk decides whether the entry is taken
  // out by hand.
  if (!written && filed && !project::rescan(store)) {
    // Where the folder cannot be read again either, the entry stays filed
    // only when its file made it to the disk.
    auto there = project::stat(store.files, path);
    if (!there || !*there) {
      reconcile::unfile_new_document(store.index, id, order_pending_before);
      ++store.index_generation;
    }
  }
  TRY(std::move(written));
  if (filed) return id;
  // Entered by hand first because the rescan's result is ignored: should it fail early, the index
  // still holds the entry under its folder.
  store.index.entries.insert_or_assign(id, std::move(node));
  if (auto folder_node = store.index.entries.find(parent); folder_node != store.index.entries.end()) {
    folder_node->second.children.push_back(id);
  }
  (void)project::rescan(store);
  if (settle) settle(store);
  return id;
}

Result<CodexCreated> create_entry_op(ProjectHandle& handle, CodexKind kind, std::optional<std::string> custom_kind,
                                     std::string_view title, std::vector<Alias> aliases,
                                     std::optional<std::string> template_id) {
  // Turns true only after create_entry has succeeded. On an early error return it stays false, and
  // the frame, which reads it through the pointer once the work is done, runs its own rebuild.
  bool settled = false;
  return run_codex_op(
      handle, false,
      [&](ProjectStore& store) -> Result<CodexCreated> {
        NewEntry entry;
        entry.kind = TRY(kinds::resolve_kind(store, kind, custom_kind));
        entry.title = std::string(title);
        entry.aliases = std::move(aliases);
        entry.template_id = std::move(template_id);
        // The reply carries the entries after the rebuild, which the frame
        // then need not run again.
        std::vector<CodexEntry> entries;
        // The callback fills `entries` before create_entry returns and under the same lock, so the
        // list and the new id belong together.
        std::string id = TRY(create_entry(store, entry, [&](ProjectStore& s) { entries = settle_created(s); }));
        settled = true;
        return CodexCreated{std::move(id), std::move(entries)};
      },
      &settled);
}

Result<CodexCreated> create_from_name_op(ProjectHandle& handle, const GeneratedName& name) {
  bool settled = false;
  return run_codex_op(
      handle, false,
      [&](ProjectStore& store) -> Result<CodexCreated> {
        NewEntry entry;
        entry.kind = kinds::Kind{CodexKind::character, {}};
        entry.title = TRY(project::require_title(name.display));
        entry.aliases = distinct_other_names(name, entry.title);
        // No template id is set, so the default choice for characters applies, but this name
        // replaces the one in that template.
        entry.name = entry_name_of(name);
        std::vector<CodexEntry> entries;
        std::string id = TRY(create_entry(store, entry, [&](ProjectStore& s) { entries = settle_created(s); }));
        settled = true;
        return CodexCreated{std::move(id), std::move(entries)};
      },
      &settled);
}

std::vector<CodexEntry> list_entries(ProjectHandle& handle) {
  StoreGuard store = project::lock_store(handle);
  return collect_entries(*store);
}

std::vector<CodexPattern> list_patterns(ProjectHandle& handle) {
  StoreGuard store = project::lock_store(handle);
  std::vector<CodexPattern> out;
  // Copied into strings of their own, so the list stays valid once the guard releases the store.
  for (const NamePattern& p : mention_state(*store).matcher.patterns) out.push_back({p.entry_id, p.text, p.case_});
  return out;
}

}  // namespace zazuv::codex
