// The second half of a reconcile: one unique id per node (taken in, repaired
// and written back), the settled order of every folder, and the index.

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/reconcile/reconcile.hpp"
#include "core/project/reconcile/walk.hpp"

namespace zazuv::reconcile {

namespace {

using IdSet = std::unordered_set<std::string>;

// Ids are drawn, not written by the user; a redacted message still hides
// them so that no message of a redacted run names a node.
std::string display_id(const ProjectFiles& files, const std::string& id) { return files.redact ? "\u2026" : id; }

bool is_folder(const WalkNode& n) { return std::holds_alternative<WalkFolder>(n.part); }
WalkFolder& folder_of(WalkNode& n) { return std::get<WalkFolder>(n.part); }

// The valid id a node's file stores, when any.
std::optional<std::string> stored_id(const WalkNode& n) {
  std::optional<std::string> id;
  if (const auto* d = std::get_if<WalkDoc>(&n.part)) {
    id = d->front.id;
  } else if (const auto& record = std::get<WalkFolder>(n.part).record) {
    id = records::folder_front(*record).id;
  }
  if (id && ids::is_valid_id(*id)) return id;
  return std::nullopt;
}

bool has_record(const WalkNode& n) {
  const auto* f = std::get_if<WalkFolder>(&n.part);
  return f && f->record.has_value();
}

std::string last_component(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The adopted id written into the node's text: the file and its new text.
std::pair<std::string, std::string> adopted_text(const WalkNode& n, const std::string& id) {
  if (const auto* d = std::get_if<WalkDoc>(&n.part)) {
    const std::string text = d->head + d->body;
    if (!frontmatter::has_id_line(d->yaml)) return {n.path, frontmatter::insert_id(text, id)};
    FrontMatter front = d->front;
    front.id = id;
    return {n.path, frontmatter::render_meta(front) + frontmatter::lenient_body(text)};
  }
  const WalkFolder& f = std::get<WalkFolder>(n.part);
  FolderMeta record = *f.record;
  records::folder_front_mut(record).id = id;
  const std::string file = binder::join_path(n.path, "_folder.yaml");
  if (!frontmatter::has_id_line(f.file_text)) return {file, fmt::format("id: {}\n", id) + f.file_text};
  return {file, binder::render_folder_file(record)};
}

// The text the walk read from the file adopted_text rewrites.
std::string walked_text(const WalkNode& n) {
  if (const auto* d = std::get_if<WalkDoc>(&n.part)) return d->head + d->body;
  return std::get<WalkFolder>(n.part).file_text;
}

// The adopted ids written where each file still holds what the walk read,
// all under one take of the write lock from the reads to the renames: a
// file another program saved since the walk (a body written, an id adopted
// there first) is left to the next walk instead of being put back to the
// walk's text. The failure of each write, or the reason it was not made.
std::vector<Result<void>> write_adopted(Walk& w, const std::vector<std::size_t>& adopted,
                                        const std::vector<std::pair<std::string, std::string>>& writes) {
  std::vector<Result<void>> out(writes.size());
  if (writes.empty()) return out;
  auto lock = project::lock_writes(w.files, writes.front().first);
  if (!lock) {
    for (Result<void>& r : out) r = fail(lock.error());
    return out;
  }
  std::vector<std::pair<std::string, std::string>> unchanged;
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    auto now = project::read_optional(w.files, writes[k].first);
    if (!now) {
      out[k] = fail(std::move(now).error());
    } else if (!*now || **now != walked_text(w.nodes[adopted[k]])) {
      out[k] = fail(CoreError::Conflict(project::display_path(w.files, writes[k].first)));
    } else {
      unchanged.push_back(writes[k]);
      at.push_back(k);
    }
  }
  std::vector<Result<void>> written = project::write_files(w.files, unchanged);
  for (std::size_t j = 0; j < at.size(); ++j) out[at[j]] = std::move(written[j]);
  return out;
}

// The node takes the text that was written.
void take_written(WalkNode& n, const std::string& id, std::string new_text) {
  if (auto* d = std::get_if<WalkDoc>(&n.part)) {
    d->measure.reset();  // the body may differ now
    if (auto parsed = frontmatter::parse_doc(new_text)) {
      d->front = std::move(parsed->front);
      d->head = std::move(parsed->head);
      d->yaml = std::move(parsed->yaml);
      d->body = std::move(parsed->body);
    } else {
      d->front.id = id;
    }
    return;
  }
  WalkFolder& f = folder_of(n);
  records::folder_front_mut(*f.record).id = id;
  f.file_text = std::move(new_text);
}

std::vector<std::string> adopt_ids(Walk& w) {
  const std::size_t count = w.nodes.size();
  std::vector<std::string> id_of(count);
  std::vector<std::optional<std::string>> stored(count);
  IdSet taken, assigned;
  taken.reserve(count);
  // Every other node stores an id of its own that no other node stores.
  bool all_own = true;
  for (std::size_t i = 0; i < count; ++i) {
    stored[i] = stored_id(w.nodes[i]);
    if (stored[i]) {
      if (!taken.insert(*stored[i]).second) all_own = false;
    } else if (!w.nodes[i].fixed_id) {
      all_own = false;
    }
  }
  // Fixed nodes hold their ids first.
  for (std::size_t i = 0; i < count; ++i) {
    if (w.nodes[i].fixed_id) {
      id_of[i] = *w.nodes[i].fixed_id;
      assigned.insert(id_of[i]);
      if (stored[i] || taken.contains(id_of[i])) all_own = false;
    }
  }
  // Then each node keeps its stored id whatever the order below, and
  // nothing is adopted: the usual open of a project already adopted.
  if (all_own) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!w.nodes[i].fixed_id) id_of[i] = std::move(*stored[i]);
    }
    return id_of;
  }
  std::vector<std::size_t> order;
  std::vector<int> known(count, 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (w.nodes[i].fixed_id) continue;
    order.push_back(i);
    if (stored[i]) {
      auto it = w.previous_path_by_id.find(*stored[i]);
      if (it != w.previous_path_by_id.end() && it->second == w.nodes[i].path) known[i] = 0;
    }
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (known[a] != known[b]) return known[a] < known[b];
    const std::string& pa = w.nodes[a].path;
    const std::string& pb = w.nodes[b].path;
    if (order_key_less(pa, pb)) return true;
    if (order_key_less(pb, pa)) return false;
    return a < b;
  });
  std::vector<std::size_t> adopted;
  for (std::size_t i : order) {
    WalkNode& n = w.nodes[i];
    if (stored[i] && !assigned.contains(*stored[i])) {
      id_of[i] = *stored[i];
      assigned.insert(id_of[i]);
      continue;
    }
    std::string id;
    auto prev = w.previous_by_path.find(n.path);
    if (prev != w.previous_by_path.end() && !taken.contains(prev->second->id) &&
        !assigned.contains(prev->second->id) && ids::is_valid_id(prev->second->id)) {
      id = prev->second->id;
    } else if (!is_folder(n) || has_record(n)) {
      id = ids::new_id(taken, assigned);
    } else {
      id = ids::folder_id(n.path, taken, assigned);
    }
    id_of[i] = id;
    assigned.insert(id);
    const bool writable = !n.fallback && (!is_folder(n) || has_record(n));
    if (writable) adopted.push_back(i);
  }
  // The adopted ids are written in one batch: a first open of a folder of
  // many documents without ids flushes the disk once, not twice a file.
  std::vector<std::pair<std::string, std::string>> writes;
  writes.reserve(adopted.size());
  for (std::size_t i : adopted) writes.push_back(adopted_text(w.nodes[i], id_of[i]));
  std::vector<Result<void>> written = write_adopted(w, adopted, writes);
  for (std::size_t k = 0; k < adopted.size(); ++k) {
    WalkNode& n = w.nodes[adopted[k]];
    if (written[k]) {
      take_written(n, id_of[adopted[k]], std::move(writes[k].second));
      util::warn(fmt::format("adopted {} as {}", project::display_path(w.files, n.path),
                             display_id(w.files, id_of[adopted[k]])));
    } else {
      util::warn(fmt::format("{} not adopted yet: {}", project::display_path(w.files, n.path),
                             project::error_text(w.files, written[k].error())));
      w.incomplete = true;
    }
  }
  return id_of;
}

std::vector<std::string> settle_order(Walk& w, std::size_t at, const std::vector<std::string>& id_of) {
  const WalkNode& n = w.nodes[at];
  std::vector<std::string> settled;
  std::vector<bool> placed(n.children.size(), false);
  if (const auto& record = std::get<WalkFolder>(n.part).record) {
    for (const std::string& want : records::folder_order(*record)) {
      for (std::size_t k = 0; k < n.children.size(); ++k) {
        if (!placed[k] && id_of[n.children[k]] == want) {
          placed[k] = true;
          settled.push_back(want);
          break;
        }
      }
    }
  }
  struct Rest { std::string lower, name; std::size_t pos; };
  std::vector<Rest> rest;
  for (std::size_t k = 0; k < n.children.size(); ++k) {
    if (placed[k]) continue;
    const std::size_t child = n.children[k];
    std::string name = last_component(w.nodes[child].path);
    rest.push_back({unicode::to_lower(name), std::move(name), child});
  }
  std::sort(rest.begin(), rest.end(), [](const Rest& a, const Rest& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    if (a.name != b.name) return a.name < b.name;
    return a.pos < b.pos;
  });
  for (const Rest& r : rest) settled.push_back(id_of[r.pos]);
  return settled;
}

// A body the previous index holds unchanged at the same path keeps its hash
// and counts: a rescan after one outside change need not count the whole
// book again.
DocEntry doc_entry(const Walk& w, const std::string& path, WalkDoc& d) {
  if (d.kept) return std::move(*d.kept);
  const auto prev = w.previous_by_path.find(path);
  const DocEntry* same = prev == w.previous_by_path.end() ? nullptr : prev->second->doc();
  if (same == nullptr || same->body != d.body) {
    if (d.measure) return project::make_doc_entry(std::move(d.head), std::move(d.front), std::move(d.body), std::move(*d.measure));
    return project::make_doc_entry(std::move(d.head), std::move(d.front), std::move(d.body));
  }
  DocEntry e;
  e.hash = same->hash;
  e.counts = same->counts;
  e.head = std::move(d.head);
  e.front = std::move(d.front);
  e.body = std::move(d.body);
  return e;
}

}  // namespace

BinderIndex settle(Walk& w, std::size_t manuscript, const std::vector<std::size_t>& trashed) {
  const std::vector<std::string> id_of = adopt_ids(w);
  BinderIndex index;
  index.root = id_of[manuscript];
  index.entries.reserve(w.nodes.size());
  for (std::size_t i = 0; i < w.nodes.size(); ++i) {
    WalkNode& n = w.nodes[i];
    IndexEntry e;
    e.id = id_of[i];
    e.path = n.path;
    if (n.parent) e.parent = id_of[*n.parent];
    e.in_trash = n.in_trash;
    if (auto* d = std::get_if<WalkDoc>(&n.part)) {
      e.part = doc_entry(w, n.path, *d);
    } else {
      std::vector<std::string> settled = settle_order(w, i, id_of);
      WalkFolder& f = folder_of(n);
      FolderPart part;
      if (f.record && !n.fixed_id) {
        e.order_pending = records::folder_order(*f.record) != settled;
        part.meta = std::move(*f.record);
        part.file_text = std::move(f.file_text);
      } else {
        const std::string title = n.fixed_id ? n.fixed_title : last_component(n.path);
        part.meta = records::made_folder_meta(e.id, title, settled);
        part.no_folder_file = true;
      }
      e.children = std::move(settled);
      e.part = std::move(part);
    }
    index.entries.emplace(e.id, std::move(e));
  }
  struct Top { std::string lower; std::string id; };
  std::vector<Top> tops;
  for (std::size_t t : trashed) {
    const IndexEntry& e = index.entries.at(id_of[t]);
    tops.push_back({unicode::to_lower(binder::node_title(e)), e.id});
  }
  std::stable_sort(tops.begin(), tops.end(), [](const Top& a, const Top& b) { return a.lower < b.lower; });
  for (Top& t : tops) index.trash.push_back(std::move(t.id));
  return index;
}

bool file_new_document(BinderIndex& index, IndexEntry node) {
  if (!node.parent || index.entries.contains(node.id)) return false;
  auto folder_it = index.entries.find(*node.parent);
  if (folder_it == index.entries.end()) return false;
  IndexEntry& folder = folder_it->second;
  FolderPart* part = folder.folder();
  if (part == nullptr || folder.in_trash != node.in_trash) return false;
  const std::vector<std::string>& stored = records::folder_order(part->meta);
  const bool has_record = !part->no_folder_file;
  if (has_record && std::find(stored.begin(), stored.end(), node.id) != stored.end()) return false;
  // The children the stored order placed come first; the rest are sorted as
  // settle_order sorts them.
  std::vector<std::string> children = folder.children;
  std::size_t at = 0;
  if (has_record) {
    while (at < children.size() && std::find(stored.begin(), stored.end(), children[at]) != stored.end()) ++at;
  }
  const std::string name = last_component(node.path);
  const std::string lower = unicode::to_lower(name);
  for (; at < children.size(); ++at) {
    auto child = index.entries.find(children[at]);
    if (child == index.entries.end()) return false;
    const std::string other = last_component(child->second.path);
    const std::string other_lower = unicode::to_lower(other);
    if (lower < other_lower || (lower == other_lower && name < other)) break;
  }
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), node.id);
  if (has_record) {
    folder.order_pending = stored != children;
  } else {
    part->meta.order = children;
  }
  folder.children = std::move(children);
  std::string id = node.id;
  index.entries.emplace(std::move(id), std::move(node));
  return true;
}

void unfile_new_document(BinderIndex& index, std::string_view id, bool order_pending_before) {
  auto node = index.entries.find(std::string(id));
  if (node == index.entries.end()) return;
  if (node->second.parent) {
    if (auto folder = index.entries.find(*node->second.parent); folder != index.entries.end()) {
      std::erase(folder->second.children, id);
      if (FolderPart* part = folder->second.folder(); part && part->no_folder_file) std::erase(part->meta.order, id);
      folder->second.order_pending = order_pending_before;
    }
  }
  index.entries.erase(node);
}

}  // namespace zazuv::reconcile
