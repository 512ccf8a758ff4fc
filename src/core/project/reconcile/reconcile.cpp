#include "core/project/reconcile/reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/unicode.hpp"
#include "core/project/conflicts/copy_name.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/hooks/conflicts_hooks.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/reconcile/orphans.hpp"
#include "core/project/reconcile/read_ahead.hpp"
#include "core/project/reconcile/walk.hpp"

namespace zazuv::reconcile {

namespace {

constexpr std::string_view kManuscript = "manuscript";
constexpr std::string_view kTrash = "trash";
constexpr std::string_view kResearch = "research";
constexpr std::string_view kCodex = "codex";
constexpr std::string_view kCustom = "codex/custom";
constexpr std::string_view kTmp = ".zazuv-tmp";
constexpr std::string_view kCodexFolders[] = {"codex/characters", "codex/places", "codex/items",
                                              "codex/lore",       "codex/custom", "codex/boards"};

std::string join(std::string_view folder, std::string_view name) { return binder::join_path(folder, name); }

bool is_hidden_or_tmp(std::string_view name) { return name.starts_with(".") || name.ends_with(kTmp); }

// The folder's listing: the one this open made just before when it has one
// (readers on other threads may look at it too), else a new one.
Result<std::vector<DirEntry>> listing(const Walk& w, std::string_view folder) {
  if (w.listings) {
    if (auto it = w.listings->find(std::string(folder)); it != w.listings->end()) return it->second;
  }
  return project::list_kinds(w.files, folder);
}

// A listing entry that is neither a folder nor a regular file: a link (or a
// device). Walks never follow one and never read through one.
bool is_link_entry(const DirEntry& e) { return !e.is_dir && !e.is_file; }

enum class EntryType { Missing, Folder, File, Link };

// The type of a fixed path without following a link.
Result<EntryType> entry_type(ProjectFiles& files, std::string_view rel) {
  if (TRY(project::is_link(files, rel))) return EntryType::Link;
  auto entry = TRY(project::stat(files, rel));
  if (!entry) return EntryType::Missing;
  return entry->is_dir ? EntryType::Folder : EntryType::File;
}

void warn_link(Walk& w, std::string_view rel) {
  if (!w.first_load) return;
  // The listing tells a link from a pipe, socket or device only by a look.
  if (auto link = project::is_link(w.files, rel); link && !*link) {
    w.warnings.push_back(fmt::format("{}: not a regular file, not read", project::display_path(w.files, rel)));
    return;
  }
  w.warnings.push_back(fmt::format("{}: a link, not followed", project::display_path(w.files, rel)));
}

// Whether the walk goes into the folder at rel. One too deep is left out,
// and the first of them is warned of once.
bool within_reach(Walk& w, std::string_view rel) {
  if (project::within_depth(w.files, rel)) return true;
  if (w.first_load && !w.deep_warned) {
    w.deep_warned = true;
    w.warnings.push_back(fmt::format("{}: nested too deeply, not read", project::display_path(w.files, rel)));
  }
  return false;
}

void remove_orphan_tmp(Walk& w, std::string_view folder, const DirEntry& e) {
  (void)remove_orphan_file(w.files, folder, e, w.now);
}

bool is_skipped_entry(Walk& w, std::string_view folder, std::string_view name, bool is_folder) {
  return reconcile::is_skipped_entry(w.files, folder, name, is_folder);
}

Result<std::optional<std::string>> read_listed_optional(ProjectFiles& files, std::string_view rel) {
  const auto abs = TRY(project::resolve_path(files, rel));
  auto bytes = files.fs->read_regular(abs, kNoLimit);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().kind == IoKind::NotFound) return std::optional<std::string>();
  if (error::is_busy(bytes.error())) return fail(CoreError::Busy(abs.string()));
  return fail(error::io_at_path(abs.string(), bytes.error()));
}

std::string lower_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return unicode::to_lower(name.substr(dot + 1));
}

const IndexEntry* previous_at(const Walk& w, const std::string& path) {
  auto it = w.previous_by_path.find(path);
  return it == w.previous_by_path.end() ? nullptr : it->second;
}

WalkFolder read_folder_meta(Walk& w, const std::string& folder, bool& fallback) {
  fallback = false;
  const std::string file = join(folder, binder::kFolderFile);
  std::string reason;
  auto bytes = read_listed_optional(w.files, file);
  if (bytes) {
    if (!*bytes) return WalkFolder{};
    auto record = binder::parse_folder_file(**bytes);
    if (record) return WalkFolder{std::move(*record), std::move(**bytes)};
    reason = w.files.redact ? "does not parse" : record.error();
  } else {
    reason = w.files.redact ? "does not parse" : project::error_text(w.files, bytes.error());
  }
  w.incomplete = true;
  fallback = true;
  const IndexEntry* prev = previous_at(w, folder);
  if (prev && prev->folder() && !prev->folder()->no_folder_file) {
    w.warnings.push_back(fmt::format("{}: {}; keeping the last good version", project::display_path(w.files, folder), reason));
    return WalkFolder{prev->folder()->meta, prev->folder()->file_text};
  }
  w.warnings.push_back(fmt::format("{}: {}; using the folder name for now", project::display_path(w.files, folder), reason));
  return WalkFolder{};
}

std::size_t append(Walk& w, WalkNode node) {
  w.nodes.push_back(std::move(node));
  return w.nodes.size() - 1;
}

void link_child(Walk& w, std::optional<std::size_t> parent, std::size_t child) {
  if (parent) w.nodes[*parent].children.push_back(child);
}

const DocEntry* previous_doc(const Walk& w, const std::string& path) {
  const IndexEntry* prev = previous_at(w, path);
  return prev ? prev->doc() : nullptr;
}

Result<WalkDoc> read_document(Walk& w, const std::string& path) {
  if (w.ahead) return w.ahead->take(path, previous_doc(w, path));
  return read_walk_doc(w.files, path, previous_doc(w, path));
}

// Hands the listed files that the walk of a folder may read as documents to
// the readers ahead of it (names it then leaves out are only read in vain).
void read_ahead(Walk& w, std::string_view folder, const std::vector<DirEntry>& entries, bool research) {
  if (!w.ahead) return;
  std::vector<std::pair<std::string, const DocEntry*>> docs;
  for (const DirEntry& e : entries) {
    if (!e.is_file) continue;
    if (research) {
      if (is_hidden_or_tmp(e.name) || is_conflict_copy_name(e.name)) continue;
      const std::string ext = lower_extension(e.name);
      if (ext != "md" && ext != "markdown") continue;
    } else if (is_skipped_name(e.name, false)) {
      continue;
    }
    std::string path = join(folder, e.name);
    const DocEntry* previous = previous_doc(w, path);
    docs.emplace_back(std::move(path), previous);
  }
  w.ahead->submit(std::move(docs));
}

// The documents below a folder in the order the walk meets them: each
// listing's files where they stand, each subfolder's in its place, handed
// over as each folder is listed. They go to the readers before the walk
// comes to them, so that the readers need not wait for the walk to list a
// folder, nor the walk for them at its end. A folder that cannot be listed is
// left to the walk, which reports it.
using HandOver = std::function<void(ReadAhead::Docs)>;
void gather_tree(const Walk& w, const std::string& folder, const HandOver& hand_over) {
  const auto entries = listing(w, folder);
  if (!entries) return;
  ReadAhead::Docs docs;
  for (const DirEntry& e : *entries) {
    if (is_link_entry(e) || is_skipped_name(e.name, e.is_dir)) continue;
    std::string path = join(folder, e.name);
    if (e.is_dir) {
      if (!docs.empty()) hand_over(std::exchange(docs, {}));
      if (project::within_depth(w.files, path)) gather_tree(w, path, hand_over);
      continue;
    }
    const DocEntry* previous = previous_doc(w, path);
    docs.emplace_back(std::move(path), previous);
  }
  if (!docs.empty()) hand_over(std::move(docs));
}

// The gathering runs on a reading thread while the walk starts; it reads the
// files and the previous index only, which the walk leaves as they are.
void read_tree_ahead(Walk& w, std::vector<std::string> folders) {
  if (!w.ahead || !w.ahead->reads_ahead()) return;
  w.ahead->submit_gathered([&w, folders = std::move(folders)](const HandOver& hand_over) {
    for (const std::string& f : folders) gather_tree(w, f, hand_over);
  });
  w.tree_ahead = true;
}

std::optional<std::size_t> add_document(Walk& w, const std::string& path, std::optional<std::size_t> parent,
                                        bool in_trash) {
  auto doc = read_document(w, path);
  if (doc) {
    WalkNode n{parent, path, {}, std::move(*doc), in_trash, false, std::nullopt, {}};
    std::size_t at = append(w, std::move(n));
    link_child(w, parent, at);
    return at;
  }
  w.incomplete = true;
  const std::string reason = project::error_text(w.files, doc.error());
  const IndexEntry* prev = previous_at(w, path);
  if (prev && prev->doc()) {
    w.warnings.push_back(fmt::format("{}: {}; keeping the last good version", project::display_path(w.files, path), reason));
    const DocEntry& kept = *prev->doc();
    WalkNode n{parent, path, {}, WalkDoc{kept.front, kept.head, {}, kept.body, kept, std::nullopt}, in_trash, true, std::nullopt, {}};
    std::size_t at = append(w, std::move(n));
    link_child(w, parent, at);
    return at;
  }
  w.warnings.push_back(fmt::format("skipped {} for now: {}", project::display_path(w.files, path), reason));
  return std::nullopt;
}

Result<std::optional<std::size_t>> add_entry(Walk& w, const std::string& path, bool is_folder,
                                             std::optional<std::size_t> parent, bool in_trash) {
  if (!is_folder) return add_document(w, path, parent, in_trash);
  bool fallback = false;
  WalkFolder meta = read_folder_meta(w, path, fallback);
  const std::size_t at = append(w, WalkNode{parent, path, {}, std::move(meta), in_trash, fallback, std::nullopt, {}});
  link_child(w, parent, at);
  const auto entries = TRY(listing(w, path));
  if (!w.tree_ahead) read_ahead(w, path, entries, false);
  for (const DirEntry& e : entries) {
    remove_orphan_tmp(w, path, e);
    if (is_link_entry(e)) {
      if (!is_hidden_or_tmp(e.name)) warn_link(w, join(path, e.name));
      continue;
    }
    if (is_skipped_entry(w, path, e.name, e.is_dir)) continue;
    const std::string rel = join(path, e.name);
    if (e.is_dir && !within_reach(w, rel)) continue;
    TRY(add_entry(w, rel, e.is_dir, at, in_trash));
  }
  return std::optional<std::size_t>(at);
}

Result<void> walk_codex_kind(Walk& w, const std::string& folder, std::size_t kind_node, bool warn) {
  const auto entries = TRY(listing(w, folder));
  read_ahead(w, folder, entries, false);
  for (const DirEntry& e : entries) {
    remove_orphan_tmp(w, folder, e);
    const std::string rel = join(folder, e.name);
    if (is_link_entry(e)) {
      if (!is_hidden_or_tmp(e.name)) warn_link(w, rel);
      continue;
    }
    if (e.is_dir && !is_skipped_name(e.name, true)) {
      if (within_reach(w, rel)) TRY(walk_codex_kind(w, rel, kind_node, warn));
      continue;
    }
    if (is_skipped_entry(w, folder, e.name, e.is_dir)) {
      if (warn && !is_hidden_or_tmp(e.name)) {
        w.warnings.push_back(fmt::format("{}: not a Codex entry, ignored", project::display_path(w.files, rel)));
      }
      continue;
    }
    add_document(w, rel, kind_node, false);
  }
  return {};
}

Result<void> add_codex_kind(Walk& w, const kinds::Kind& kind, bool warn) {
  const std::string folder = kinds::kind_folder(kind);
  WalkNode n{std::nullopt, folder, {}, WalkFolder{}, false, false, kinds::kind_id(kind),
             kind.builtin ? std::string(codex::kind_word(*kind.builtin)) : kind.slug};
  const std::size_t at = append(w, std::move(n));
  const EntryType type = TRY(entry_type(w.files, folder));
  if (type == EntryType::Link) warn_link(w, folder);
  if (type == EntryType::Folder) TRY(walk_codex_kind(w, folder, at, warn));
  return {};
}

Result<void> add_codex(Walk& w, EntryType codex_type) {
  for (CodexKind k : kinds::kBuiltinKinds) TRY(add_codex_kind(w, kinds::Kind{k, {}}, w.first_load));
  const EntryType custom_type = codex_type == EntryType::Folder ? TRY(entry_type(w.files, kCustom)) : EntryType::Missing;
  std::vector<DirEntry> custom;
  if (custom_type == EntryType::Folder) custom = TRY(listing(w, kCustom));
  std::vector<std::string> slugs;
  for (const DirEntry& e : custom) {
    if (e.is_dir && codex::is_valid_kind_slug(e.name)) slugs.push_back(e.name);
  }
  std::sort(slugs.begin(), slugs.end());
  for (const std::string& slug : slugs) TRY(add_codex_kind(w, kinds::Kind{std::nullopt, slug}, w.first_load));
  if (!w.first_load || codex_type != EntryType::Folder) return {};
  for (const DirEntry& e : TRY(listing(w, kCodex))) {
    if (e.name.starts_with(".")) continue;
    const std::string rel = join(kCodex, e.name);
    const bool known = e.is_dir && std::find(std::begin(kCodexFolders), std::end(kCodexFolders), rel) != std::end(kCodexFolders);
    if (!known) w.warnings.push_back(fmt::format("{}: not a Codex kind folder or entry, ignored", project::display_path(w.files, rel)));
  }
  for (const DirEntry& e : custom) {
    if (e.name.starts_with(".")) continue;
    if (e.is_dir && codex::is_valid_kind_slug(e.name)) continue;
    w.warnings.push_back(fmt::format("{}: not a custom Codex kind folder (a lower-case id), ignored",
                           project::display_path(w.files, join(kCustom, e.name))));
  }
  return {};
}

Result<void> add_research(Walk& w, EntryType research_type) {
  WalkNode n{std::nullopt, std::string(kResearch), {}, WalkFolder{}, false, false, std::string(kResearchId),
             std::string(kResearchTitle)};
  const std::size_t at = append(w, std::move(n));
  if (research_type != EntryType::Folder) return {};
  std::vector<std::string> stack{std::string(kResearch)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    const auto entries = TRY(listing(w, folder));
    read_ahead(w, folder, entries, true);
    for (const DirEntry& e : entries) {
      remove_orphan_tmp(w, folder, e);
      if (is_hidden_or_tmp(e.name)) continue;
      const std::string rel = join(folder, e.name);
      if (e.is_dir) {
        if (within_reach(w, rel)) stack.push_back(rel);
        continue;
      }
      if (!e.is_file) {
        warn_link(w, rel);
        continue;
      }
      const std::string ext = lower_extension(e.name);
      if (ext != "md" && ext != "markdown") continue;
      if (is_conflict_copy_name(e.name) || conflicts::is_onedrive_copy(w.files, folder, e.name)) continue;
      add_document(w, rel, at, false);
    }
  }
  return {};
}

EntryType type_in_listing(const std::vector<DirEntry>& root, std::string_view name) {
  for (const DirEntry& e : root) {
    if (e.name != name) continue;
    if (e.is_dir) return EntryType::Folder;
    return e.is_file ? EntryType::File : EntryType::Link;
  }
  return EntryType::Missing;
}

}  // namespace

bool is_conflict_copy_name(std::string_view name) { return conflicts::base_name_of_copy(name).has_value(); }

bool is_skipped_entry(const ProjectFiles& files, std::string_view folder, std::string_view name, bool is_folder) {
  if (is_skipped_name(name, is_folder)) return true;
  return !is_folder && conflicts::is_onedrive_copy(files, folder, name);
}

bool is_skipped_name(std::string_view name, bool is_folder) {
  if (name.starts_with(".") || name.starts_with("~") || name == binder::kFolderFile) return true;
  if (name.ends_with(kTmp) || is_conflict_copy_name(name)) return true;
  return !is_folder && !name.ends_with(".md");
}

namespace {

// Asked between the walk and the settling, which writes ids back: false to
// throw the walk away and walk again.
using WalkGate = std::function<bool()>;

Result<ReconcileOutcome> reconcile_once(ProjectFiles& files, std::filesystem::file_time_type now,
                                        const BinderIndex* previous, const project::FolderListings* listings,
                                        const WalkGate& gate) {
  ReadAhead ahead(files, files.fs->reads_ahead_ok() ? reader_threads() : 1);
  Walk w{files, now, true, {}, {}, {}, false, &ahead, false, nullptr, false, {}};
  // The readers (the gathering among them) look at the walk: they stop
  // before it goes, whichever way this returns.
  struct StopReaders {
    ReadAhead& ahead;
    ~StopReaders() { ahead.finish(); }
  } stop_readers{ahead};
  // The warnings of a walk that is kept (or that fails for good) are said
  // whichever way this returns.
  struct Say {
    Walk& w;
    bool kept;
    ~Say() {
      if (!kept) return;
      for (const std::string& warning : w.warnings) util::warn(warning);
    }
  } say{w, !gate};
  w.first_load = previous == nullptr;
  if (previous) {
    for (const auto& [id, e] : previous->entries) {
      w.previous_by_path.emplace(e.path, &e);
      w.previous_path_by_id.emplace(id, e.path);
    }
  }
  w.listings = listings;
  std::vector<DirEntry> root = TRY(listing(w, ""));
  for (const DirEntry& e : root) remove_orphan_tmp(w, "", e);
  if (w.first_load) {
    bool made = false;
    for (std::string_view name : {kManuscript, kTrash}) {
      if (!TRY(project::stat(files, name)) && !TRY(project::is_link(files, name))) {
        TRY(project::create_dir_all(files, name));
        made = true;
      }
    }
    if (made) root = TRY(project::list_kinds(files, ""));
  }
  const EntryType manuscript_type = type_in_listing(root, kManuscript);
  if (manuscript_type == EntryType::Missing) return fail(CoreError::NotFoundPath(fmt::format("{}/", kManuscript)));
  if (manuscript_type == EntryType::Link) {
    return fail(CoreError::Invalid(fmt::format("{}/ is a link; the manuscript must be a folder of the project", kManuscript)));
  }
  if (type_in_listing(root, kTrash) == EntryType::Folder) read_tree_ahead(w, {std::string(kManuscript), std::string(kTrash)});
  else read_tree_ahead(w, {std::string(kManuscript)});
  const std::size_t manuscript = *TRY(add_entry(w, std::string(kManuscript), true, std::nullopt, false));

  std::vector<std::size_t> trashed;
  const EntryType trash_type = type_in_listing(root, kTrash);
  if (trash_type == EntryType::Link) warn_link(w, kTrash);
  if (trash_type == EntryType::Folder) {
    const auto entries = TRY(listing(w, kTrash));
    if (!w.tree_ahead) read_ahead(w, kTrash, entries, false);
    for (const DirEntry& e : entries) {
      remove_orphan_tmp(w, kTrash, e);
      if (is_link_entry(e)) {
        if (!is_hidden_or_tmp(e.name)) warn_link(w, join(kTrash, e.name));
        continue;
      }
      if (is_skipped_entry(w, kTrash, e.name, e.is_dir)) continue;
      auto node = TRY(add_entry(w, join(kTrash, e.name), e.is_dir, std::nullopt, true));
      if (node) trashed.push_back(*node);
    }
  }

  const EntryType codex_type = type_in_listing(root, kCodex);
  if (codex_type == EntryType::Link) warn_link(w, kCodex);
  TRY(add_codex(w, codex_type));

  const EntryType research_type = type_in_listing(root, kResearch);
  if (research_type == EntryType::Link) warn_link(w, kResearch);
  TRY(add_research(w, research_type));

  ahead.finish();  // nothing reads while settling writes ids back
  if (gate && !gate()) return fail(CoreError::Busy("the folders changed during the walk"));
  say.kept = true;
  ReconcileOutcome out;
  out.index = settle(w, manuscript, trashed);
  out.incomplete = w.incomplete;
  return out;
}

bool has_lock_file(const ProjectFiles& files) {
  auto lock_file = project::stat(files, project::kWriteLockFile);
  return lock_file && lock_file->has_value();
}

}  // namespace

Result<ReconcileOutcome> reconcile_project(ProjectFiles& files, std::filesystem::file_time_type now,
                                           const BinderIndex* previous, const project::FolderListings* listings) {
  // Every program moves, makes and removes nodes under the write lock and
  // leaves a new stamp before it lets go. A walk made while the lock is held
  // sees no move half done; one made without it is kept only when, with the
  // lock taken afterwards, the stamp is still the one read before it began:
  // otherwise a file moved meanwhile may have been met twice (at both
  // places, as two nodes claiming one id) or not at all, and the walk is
  // made again under the lock. The ids are settled under it either way.
  std::optional<project::WriteLock> lock;
  bool consistent = files.write_lock_depth > 0;
  if (!consistent) {
    const std::optional<std::uint64_t> before = project::peek_binder_stamp(files);
    auto gate = [&]() -> bool {
      // No lock file: no program has taken the lock, so none moved anything
      // under it while the walk ran (unless it went away meanwhile, with
      // the folder, say, which a walk must not make again).
      if (!has_lock_file(files)) {
        consistent = before == 0;
        return true;
      }
      auto taken = project::lock_writes(files, kManuscript);
      // Without the lock (another program holds it too long, a file system
      // without locks) the walk is kept as it is, as it always was.
      if (!taken) return true;
      lock.emplace(std::move(*taken));
      if (!lock->guards()) return true;
      consistent = before && *before == files.binder_stamp;
      return consistent;
    };
    auto first = reconcile_once(files, now, previous, listings, gate);
    if (first) {
      if (consistent) files.binder_behind = false;
      return first;
    }
    // The walk changed under it, or failed (a folder it listed went away
    // before it was read): again, under the lock, unless none can be had.
    if (!lock) {
      if (!has_lock_file(files)) return first;
      auto taken = project::lock_writes(files, kManuscript);
      if (!taken) return first;
      lock.emplace(std::move(*taken));
    }
    if (!lock->guards()) return first;
    // The listings given were made before the walk: they may be as stale.
    listings = nullptr;
    consistent = true;
  }
  auto out = reconcile_once(files, now, previous, listings, nullptr);
  if (out && consistent) files.binder_behind = false;
  return out;
}

bool order_key_less(std::string_view a, std::string_view b) {
  if (a.ends_with(".md")) a.remove_suffix(3);
  if (b.ends_with(".md")) b.remove_suffix(3);
  while (true) {
    const std::size_t sa = a.find('/'), sb = b.find('/');
    const std::string_view ca = a.substr(0, sa), cb = b.substr(0, sb);
    if (ca != cb) return ca < cb;
    if (sa == std::string_view::npos || sb == std::string_view::npos) return sa == std::string_view::npos && sb != std::string_view::npos;
    a.remove_prefix(sa + 1);
    b.remove_prefix(sb + 1);
  }
}

}  // namespace zazuv::reconcile
