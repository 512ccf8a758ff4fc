/*
 * Looks up, walks and edits the in-memory binder, and builds the document entries it holds. Nodes
 * refer to each other by id, down through `children` and up through `parent`, so each step of a
 * walk is a fresh lookup that may find nothing. The index functions take no lock themselves.
 * Bodies are hashed and counted when an entry is made, and `node_counts` later sums those stored
 * counts without reading text again.
 */
#include "core/project/binder/binder_index.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/hash/hash_hex.hpp"
#include "base/naming.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/project_files.hpp"
#include "core/text/counts.hpp"

namespace zazuv {

// `part` holds either a document or a folder, so `folder()` is not null once `doc()` is. The
// reference lives only as long as the entry's part.
const FrontMatter& IndexEntry::front() const {
  if (const DocEntry* d = doc()) return d->front;
  return records::folder_front(folder()->meta);
}

namespace store {

// The pointer leads into the map: adding other entries leaves it valid, erasing this one does not.
Result<const IndexEntry*> node_by_id(const BinderIndex& index, std::string_view id) {
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return fail(CoreError::NotFound(std::string(id)));
  return &it->second;
}

Result<IndexEntry*> node_by_id_mut(BinderIndex& index, std::string_view id) {
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return fail(CoreError::NotFound(std::string(id)));
  return &it->second;
}

// Compares the path with each entry in turn, so the cost grows with the binder; a lookup by id is
// far cheaper.
std::optional<std::string> id_by_path(const BinderIndex& index, std::string_view path) {
  for (const auto& [id, e] : index.entries) {
    if (e.path == path) return id;
  }
  return std::nullopt;
}

// Changes one side of the link only: the children's `parent` fields stay as they are, and an
// unknown id is ignored.
void set_children(BinderIndex& index, std::string_view id, std::vector<std::string> children) {
  auto it = index.entries.find(std::string(id));
  if (it != index.entries.end()) it->second.children = std::move(children);
}

void set_parent(BinderIndex& index, std::string_view id, std::optional<std::string> parent) {
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return;
  IndexEntry& e = it->second;
  if (e.parent) {
    auto p = index.entries.find(*e.parent);
    if (p != index.entries.end()) std::erase(p->second.children, e.id);
  }
  // Removed before the possible append below, so trashing a node twice moves it to the end of the
  // list instead of listing it twice. `in_trash` is not touched here.
  std::erase(index.trash, e.id);
  e.parent = std::move(parent);
  if (!e.parent) index.trash.push_back(e.id);
}

// A folder has no counts of its own, and an unknown id adds zero: documents of 120 and 80 words
// beside a missing child give 200. Children must form no cycle, since the recursion does not track
// where it has been.
Counts node_counts(const BinderIndex& index, std::string_view id) {
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return Counts{};
  if (const DocEntry* d = it->second.doc()) return d->counts;
  Counts sum{};
  for (const std::string& child : it->second.children) {
    Counts c = node_counts(index, child);
    sum.words += c.words;  // unsigned 32-bit: wraps as the stored counts do
    sum.chars += c.chars;
  }
  return sum;
}

Counts manuscript_counts(const BinderIndex& index) { return node_counts(index, index.root); }

}  // namespace store

namespace binder {

// Climbs from `id` towards the root. A node counts as within itself, which lets `move_node_locked`
// refuse a folder as its own target with the same test.
bool is_within(const BinderIndex& index, std::string_view id, std::string_view ancestor) {
  std::string cur(id);
  // A broken parent chain cannot loop for longer than there are entries.
  for (std::size_t steps = 0; steps <= index.entries.size(); ++steps) {
    if (cur == ancestor) return true;
    auto it = index.entries.find(cur);
    if (it == index.entries.end() || !it->second.parent) return false;
    cur = *it->second.parent;
  }
  return false;
}

// Appends to `out` depth first, so ids come in binder order. Folders add only their documents, and
// ids without an entry are skipped.
void collect_doc_ids(const BinderIndex& index, std::string_view id, std::vector<std::string>& out) {
  auto it = index.entries.find(std::string(id));
  if (it == index.entries.end()) return;
  if (it->second.is_doc()) {
    out.push_back(it->second.id);
    return;
  }
  for (const std::string& child : it->second.children) collect_doc_ids(index, child, out);
}

std::vector<std::string> manuscript_doc_ids(const BinderIndex& index) {
  std::vector<std::string> out;
  collect_doc_ids(index, index.root, out);
  return out;
}

// "Part/One.md" gives "One.md"; a path without a slash is returned whole.
std::string file_name(const IndexEntry& entry) {
  std::size_t slash = entry.path.rfind('/');
  return slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
}

std::string node_title(const IndexEntry& entry) {
  const std::string file = file_name(entry);
  // A view into `file`, which must therefore stay alive until the title is made. The name without
  // its extension is the fallback handed to `title_or`.
  std::string_view name = file;
  if (name.ends_with(".md")) {
    name.remove_suffix(3);
  } else if (name.ends_with(".markdown")) {
    name.remove_suffix(9);
  }
  return format::title_or(entry.front(), name);
}

std::string join_path(std::string_view folder, std::string_view name) {
  // No slash is added for an empty folder, which keeps the result relative.
  if (folder.empty()) return std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

DocMeta doc_meta(const IndexEntry& entry) {
  const FrontMatter& fm = entry.front();
  DocMeta m;
  m.id = entry.id;
  m.title = node_title(entry);
  m.label = fm.label;
  m.status = fm.status;
  m.synopsis = fm.synopsis;
  m.keywords = fm.keywords;
  m.target = fm.target;
  m.meta = fm.meta;
  m.trashed_from = fm.trashed_from;
  return m;
}

SplitName split_doc_name(const IndexEntry& entry) {
  std::string name = file_name(entry);
  if (!entry.is_doc()) return {std::move(name), {}};
  if (name.ends_with(".md")) name.resize(name.size() - 3);
  return {std::move(name), ".md"};
}

// Works in two passes, first over the text and then on the disk. A link test that fails is
// returned as an error, not as false.
Result<bool> is_safe_relative_path(const ProjectFiles& files, std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (!naming::is_plain_component(path.substr(start, end - start), true)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Only once every part is plain: a link test never sees "..".
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    // The prefixes grow by one part each time: "a/b/c.md" tests "a", "a/b" and then the whole
    // path, so the last part may not be a link either.
    const std::string_view prefix = path.substr(0, end);
    if (TRY(project::is_link(files, prefix))) return false;
    if (end == std::string_view::npos) break;
  }
  return true;
}

// Refuses documents and trashed folders as well as unknown ids, so creating and moving can use the
// result as a parent directly.
Result<const IndexEntry*> require_folder(const BinderIndex& index, std::string_view id) {
  const IndexEntry* e = TRY(store::node_by_id(index, id));
  if (e->is_doc()) return fail(CoreError::Invalid(std::string(id) + " is not a folder"));
  if (e->in_trash) return fail(CoreError::Invalid(std::string(id) + " is in the trash"));
  return e;
}

// Unlike `require_folder`, this does not look at `in_trash`.
Result<const DocEntry*> require_document(const IndexEntry& entry) {
  if (const DocEntry* d = entry.doc()) return d;
  return fail(CoreError::Invalid(entry.id + " is a folder"));
}

}  // namespace binder

namespace project {
namespace {

// Counting words and characters is most of what opening a project costs,
// and a body is far more often the same as at the last open than not: the
// counts are kept by the body's hash for the life of the process (a bounded
// number of them; all are dropped when the bound is reached).
constexpr std::size_t kMaxKeptCounts = 16384;

// The mutex is free while the text is counted, so a long body does not hold up other threads. Two
// threads may then count the same body; `emplace` keeps the first result, and both are equal.
Counts body_counts(const std::string& hash, std::string_view body) {
  static std::mutex mutex;
  static std::unordered_map<std::string, Counts> kept;
  {
    std::lock_guard hold(mutex);
    if (auto it = kept.find(hash); it != kept.end()) return it->second;
  }
  const Counts c = counts::count_text(body);
  std::lock_guard hold(mutex);
  // With 16384 results kept, the next new body empties the map and is then stored as its only
  // entry.
  if (kept.size() >= kMaxKeptCounts) kept.clear();
  kept.emplace(hash, c);
  return c;
}

}  // namespace

BodyMeasure measure_body(std::string_view body) {
  BodyMeasure m;
  m.hash = hash_hex(body);
  // The hash just made for the entry also serves as the key of the kept counts.
  m.counts = body_counts(m.hash, body);
  return m;
}

DocEntry make_doc_entry(std::string head, FrontMatter front, std::string body) {
  // Measured first, because the next line moves the body away.
  BodyMeasure m = measure_body(body);
  return make_doc_entry(std::move(head), std::move(front), std::move(body), std::move(m));
}

// The measure is taken as given, so it must come from this same body; otherwise the entry's hash
// and counts describe another text.
DocEntry make_doc_entry(std::string head, FrontMatter front, std::string body, BodyMeasure measure) {
  DocEntry d;
  d.hash = std::move(measure.hash);
  d.counts = measure.counts;
  d.head = std::move(head);
  d.front = std::move(front);
  d.body = std::move(body);
  return d;
}

}  // namespace project

}  // namespace zazuv
