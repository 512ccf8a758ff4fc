/*
 * Builds one picture of a conflict from the disk and the index, and boils it down to a hash.
 * load_conflict finds the id in a fresh scan, then reads the saved resolution, the copy, its
 * record and the target, and derives the children, the orders and writability from those. The hash
 * comes last because it covers the fields filled before it. Loading twice and comparing the two
 * hashes tells a caller whether the conflict changed in between, and revision_of ties such a hash
 * to one instance.
 */
#include "core/conflicts/resolve/conflict_load.hpp"

#include <algorithm>

#include "base/hash/hash_hex.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/history/git/internal_path.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/conflicts/copy_store.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/project_store.hpp"
#include "core/project/reconcile/reconcile.hpp"

namespace zazuv::conflicts {
namespace {

Result<bool> is_folder(const ProjectFiles& files, std::string_view rel) {
  const auto st = TRY(project::stat(files, rel));
  return st && st->is_dir;
}

std::optional<std::string> hash_of(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return project::hash_hex(*bytes);
}

// The id and title a child stores: its front matter, or for a sub-folder
// its folder file.
Result<Child> read_child(const ProjectStore& store, const std::string& folder, const DirEntry& e) {
  Child child;
  child.path = binder::join_path(folder, e.name);
  std::optional<FrontMatter> meta;
  if (e.is_dir) {
    auto text = TRY(project::read_optional(store.files, binder::join_path(child.path, "_folder.yaml")));
    if (text) {
      // A folder file that does not parse leaves meta empty; the child is still listed, just
      // without an id from its file.
      if (auto parsed = binder::parse_folder_file(*text)) meta = std::move(parsed->front);
    }
  } else {
    auto text = TRY(project::read_optional(store.files, child.path));
    if (text) {
      if (auto parsed = frontmatter::parse(*text)) meta = std::move(parsed->meta);
    }
  }
  if (meta) child.id = meta->id;
  // The title from the index wins over the one in the file, while the id above is taken from the
  // file itself, so order entries are matched against what is on disk.
  if (auto id = store::id_by_path(store.index, child.path)) {
    if (auto it = store.index.entries.find(*id); it != store.index.entries.end()) {
      child.title = binder::node_title(it->second);
      return child;
    }
  }
  if (meta) {
    std::string_view name = e.name;
    // Only a file loses the suffix: "one.md" offers "one" as the fallback title, while a folder
    // named "one.md" keeps its whole name.
    if (!e.is_dir && name.ends_with(".md")) name.remove_suffix(3);
    child.title = format::title_or(*meta, name);
  }
  return child;
}

Result<std::vector<Child>> folder_children(const ProjectStore& store, const std::string& folder) {
  std::vector<Child> out;
  for (const DirEntry& e : TRY(project::list_dir(store.files, folder))) {
    if (!e.is_dir && !e.is_file) continue;
    if (reconcile::is_skipped_entry(store.files, folder, e.name, e.is_dir)) continue;
    out.push_back(TRY(read_child(store, folder, e)));
  }
  return out;
}

// The state every comparison and choice is checked against.
std::string state_hash_of(const LoadedConflict& c) {
  // A fixed-order JSON array, so neighbouring values cannot run together. Changing the fields or
  // their order changes every hash, and the base kept in a saved resolution would no longer match.
  // The saved resolution and the writable flag are not covered, so callers have to test those
  // separately.
  std::string text = "[";
  text += json::to_json(c.info.id) + ",";
  text += json::to_json(c.info.path) + ",";
  text += json::to_json(c.info.doc_id) + ",";
  text += json::to_json(c.record_hash) + ",";
  text += json::to_json(c.parent_id) + ",";
  text += json::to_json(c.children) + ",";
  text += json::to_json(c.mine_hash) + ",";
  text += json::to_json(c.theirs_hash) + "]";
  return project::hash_hex(text);
}

// Decides by identity, not by file permissions. A target that exists must still store the id the
// conflict is about; for a missing one there is nothing to compare, so the copy's record has to
// vouch for the id instead.
Result<bool> target_writable(const ProjectStore& store, const LoadedConflict& c, bool exists) {
  if (!c.target_safe) return false;
  const ConflictKind kind = c.info.kind;
  if (exists) {
    if (kind == ConflictKind::Doc || kind == ConflictKind::Folder)
      return read_stored_id(store.files, c.info.path) == c.info.doc_id;
    if (kind == ConflictKind::Project) return read_stored_id(store.files, "zazuv.yaml") == store.config.id;
    return true;
  }
  // An empty holder means the project root, which needs no look; any other holder must already be
  // a folder, as a missing one is not created here.
  const std::string_view holder = folder_of(c.info.path);
  if (!holder.empty() && !TRY(is_folder(store.files, holder))) return false;
  if (kind == ConflictKind::Doc || kind == ConflictKind::Folder) return c.record_names_id;
  return true;
}

// No file leaves everything unset. One that does not parse only raises a flag, so the conflict
// still loads and the caller decides what to do. One that names another conflict fails the whole
// load.
Result<void> read_saved(const ProjectStore& store, std::string_view id, LoadedConflict& c) {
  const std::string path = resolution_path(id);
  if (!TRY(binder::is_safe_relative_path(store.files, path))) return fail(no_safe_place());
  const auto bytes = TRY(project::read_optional(store.files, path));
  if (!bytes) return {};
  auto progress = json::read_text<Progress>(*bytes);
  if (!progress) {
    c.saved_unreadable = true;
    return {};
  }
  if (progress->info.id != id) return fail(CoreError::Invalid(std::string(kSavedMismatch)));
  // Read before the move on the next line empties the parsed record.
  c.saved_applied = progress->phase != ResolvePhase::Prepared;
  c.saved = std::move(*progress);
  return {};
}

}  // namespace

// "a/b/c.md" gives "a/b" and "c.md" gives an empty view. The result points into the caller's
// string and must not outlive it.
std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string stored_path(std::string_view name) { return binder::join_path(kConflictsDir, name); }

std::string comparable_text(ConflictKind kind, std::string_view text) {
  if (kind != ConflictKind::Doc) return std::string(text);
  return std::string(frontmatter::split_lenient(text).body);
}

// Each id in the order gets an entry with its own position, a repeated id included. With children
// x, x and y, the order [y, x, z] gives y found, x ambiguous and z missing; only a found entry
// carries a title.
ConflictOrder parse_order_file(const std::optional<std::string>& text, const std::vector<Child>& children) {
  if (!text) return ConflictOrder{ConflictOrder::Missing{}};
  auto meta = binder::parse_folder_file(*text);
  if (!meta) return ConflictOrder{ConflictOrder::Invalid{}};
  ConflictOrder::Order order;
  for (std::size_t i = 0; i < meta->order.size(); ++i) {
    ConflictOrderEntry entry;
    entry.id = meta->order[i];
    entry.position = static_cast<std::uint32_t>(i);
    const Child* found = nullptr;
    std::size_t count = 0;
    for (const Child& child : children) {
      // Counts on past the first match, since a second child with the same id turns the entry from
      // found to ambiguous.
      if (child.id != entry.id) continue;
      ++count;
      found = &child;
    }
    if (count == 1) {
      entry.status = OrderEntryStatus::found;
      entry.title = found->title;
    } else {
      entry.status = count == 0 ? OrderEntryStatus::missing : OrderEntryStatus::ambiguous;
    }
    order.entries.push_back(std::move(entry));
  }
  return ConflictOrder{std::move(order)};
}

// "order: [a]" against "order: [b]" leaves two empty mappings, so nothing changed. Against a
// missing text the same file does differ, because an empty mapping is not the same as none.
bool folder_metadata_changed(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const auto without_order = [](const std::optional<std::string>& text) -> std::optional<yaml::Generic::Map> {
    if (!text) return std::nullopt;
    auto value = yaml::parse(*text);
    if (!value) return std::nullopt;
    const yaml::Generic generic = yaml::to_generic(*value);
    const yaml::Generic::Map* map = generic.as_map();
    if (!map) return std::nullopt;
    yaml::Generic::Map out = *map;
    out.erase("order");
    return out;
  };
  return without_order(a) != without_order(b);
}

Result<LoadedConflict> load_conflict(const ProjectStore& store, std::string_view id) {
  const auto not_found = [] { return fail(CoreError::NotFound(std::string(kThatCopy))); };
  // The id is used as a file name inside the conflicts folder, so a separator in it would point
  // somewhere else.
  if (id.empty() || id.find('/') != std::string_view::npos) return not_found();
  if (!TRY(binder::is_safe_relative_path(store.files, stored_path(id)))) return not_found();
  LoadedConflict c;
  c.listing = TRY(scan_conflict_folder(store.files, store.index, *store.clock));
  const auto it = std::ranges::find_if(c.listing, [&](const ConflictEntry& e) { return e.info.id == id; });
  if (it == c.listing.end()) return not_found();
  c.info = it->info;
  TRY(read_saved(store, id, c));

  // The copy may have gone since the scan; theirs then stays empty and the load goes on.
  c.theirs = TRY(project::read_optional(store.files, stored_path(id)));
  const std::string record_path = stored_path(std::string(id) + ".json");
  if (!TRY(binder::is_safe_relative_path(store.files, record_path)))
    return fail(CoreError::Invalid(std::string(kRecordUnsafe)));
  const auto record = TRY(project::read_optional(store.files, record_path));
  // Taken from the raw bytes, so a record that does not parse still counts towards the state.
  c.record_hash = hash_of(record);
  if (record) {
    // The first test keeps two absent ids from passing as a match.
    if (auto sidecar = read_sidecar(*record)) c.record_names_id = sidecar->id && sidecar->id == c.info.doc_id;
  }

  const std::string& target = c.info.path;
  // The cheap tests come first, and an empty or internal path never reaches the file check. When
  // this is false the target is not looked at, and mine and parent_id stay empty.
  c.target_safe = !target.empty() && !history::is_internal_path(target) &&
                  TRY(binder::is_safe_relative_path(store.files, target));
  bool exists = false;
  if (c.target_safe) {
    const auto st = TRY(project::stat(store.files, target));
    exists = st.has_value();
    // A folder standing at the target counts as existing but has no bytes, so mine stays empty.
    if (st && !st->is_dir) c.mine = TRY(project::read_optional(store.files, target));
    c.parent_id = parent_record_id(store.files, target, c.info.kind);
  }
  // The children are those of the folder holding the target; both sides' orders are matched
  // against this same list. If it cannot be read for lack of a usable target, the list is empty
  // and every ordered id comes out missing.
  if (c.info.kind == ConflictKind::Folder) {
    const std::string holder(folder_of(target));
    if (c.target_safe && TRY(is_folder(store.files, holder))) c.children = TRY(folder_children(store, holder));
    c.folder = ConflictFolderCompare{parse_order_file(c.mine, c.children), parse_order_file(c.theirs, c.children),
                                     folder_metadata_changed(c.mine, c.theirs)};
  }
  // Needs target_safe, record_names_id and the conflict's info, all set above.
  c.writable = TRY(target_writable(store, c, exists));
  c.mine_hash = hash_of(c.mine);
  c.theirs_hash = hash_of(c.theirs);
  // Must stay after the children, the parent id and both text hashes, or it would cover empty
  // fields.
  c.state_hash = state_hash_of(c);
  return c;
}

// The same state under another instance gives another revision, so a comparison made in an earlier
// instance does not carry over.
std::string revision_of(const LoadedConflict& conflict, std::string_view instance) {
  return project::hash_hex("[" + json::to_json(std::string(instance)) + "," + json::to_json(conflict.state_hash) +
                           "]");
}

}  // namespace zazuv::conflicts
