#include "mcp/folder_view.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>

#include "base/ids.hpp"
#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "base/yaml/reader.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/conflicts/copy_name.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "mcp/yaml_json.hpp"

namespace zazuv::view {
namespace fs = std::filesystem;
namespace {

// Bounds on what one file may hold before it is left out.
constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;
constexpr std::uint64_t kMaxMetaBytes = 16ull << 20;
// Folders nested deeper than this are not walked.
constexpr unsigned kMaxDepth = 256;
constexpr int kReadAttempts = 5;

// A file is trusted from the cache only when it was read this long after
// its last change: an edit within one tick of the file system's clock can
// leave every time as it was.
constexpr std::int64_t kSettledNs = 1'000'000'000;

struct Document {
  FrontMatter meta;
  std::string body;
  json::Value front_matter;
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool settled(const FileStamp& stamp, std::int64_t read_at) {
  return read_at - std::max(stamp.modified_ns, stamp.changed_ns) >= kSettledNs;
}

}  // namespace

struct ViewCache::Files {
  template <typename T>
  struct Kept {
    FileStamp stamp;
    bool trusted = false;
    bool seen = false;
    std::optional<T> value;
    std::shared_ptr<DocumentDerived> derived;
  };
  std::unordered_map<std::string, Kept<Document>> documents;
  std::unordered_map<std::string, Kept<FolderMeta>> folder_metas;

  template <typename T>
  static void forget_unseen(std::unordered_map<std::string, Kept<T>>& kept) {
    std::erase_if(kept, [](const auto& item) { return !item.second.seen; });
    for (auto& [path, k] : kept) k.seen = false;
  }
};

ViewCache::ViewCache() : files_(std::make_unique<Files>()) {}
ViewCache::~ViewCache() = default;

namespace {

template <typename T>
using KeptMap = std::unordered_map<std::string, ViewCache::Files::Kept<T>>;

// A file the walk reads, read ahead of it.
template <typename T>
struct Ahead {
  std::string rel;
  ViewCache::Files::Kept<T>* kept = nullptr;  // none without a cache
  std::optional<T> value;
  std::shared_ptr<DocumentDerived> derived;
  bool taken = false;
};

// What one load reads, gathered before the walk that uses it: a first walk
// lists the folders and notes every file it would read, those files are
// read and parsed on a few threads, and the second walk takes its listings
// and files from here, so that both walks see the same folders.
struct Gathered {
  bool noting = true;  // during the first walk
  std::unordered_map<std::string, std::vector<DirEntry>> listings;
  std::unordered_map<std::string, bool> real_folders;
  std::vector<Ahead<Document>> documents;
  std::vector<Ahead<FolderMeta>> metas;
  std::unordered_map<std::string, std::size_t> document_at;
  std::unordered_map<std::string, std::size_t> meta_at;
};

struct Walker {
  const FileAccess& files;
  fs::path root;
  ViewCache::Files* cache = nullptr;
  Gathered* gathered = nullptr;

  // What `read` gives for the file at rel, through its cache entry `k` when
  // the file has a stamp: a trusted entry with the same stamp is used as it
  // is. Touches nothing but `k`, so files can be read on several threads.
  template <typename T, typename Read>
  std::optional<T> through_kept(ViewCache::Files::Kept<T>* k, std::string_view rel,
                                std::shared_ptr<DocumentDerived>* derived, const Read& read) const {
    if (k == nullptr) return read();
    const std::int64_t read_at = now_ns();
    auto stamp = files.file_stamp(abs(rel));
    if (!stamp || !*stamp) return read();
    k->seen = true;
    if (!k->trusted || k->stamp != **stamp) {
      k->value = read();
      k->stamp = **stamp;
      // Nothing read (a failure or not a valid file) is asked again next time.
      k->trusted = k->value && settled(k->stamp, read_at);
      k->derived = std::make_shared<DocumentDerived>();
    }
    if (derived) *derived = k->derived;
    return k->value;
  }

  // The file at rel as `read` gives it: noted during the first walk (and
  // nothing given), then taken from what was read ahead.
  template <typename T, typename Read>
  std::optional<T> read_through(std::vector<Ahead<T>> Gathered::*ahead_of,
                                std::unordered_map<std::string, std::size_t> Gathered::*at_of, KeptMap<T>* kept,
                                std::string_view rel, std::shared_ptr<DocumentDerived>* derived,
                                const Read& read) const {
    if (gathered) {
      std::vector<Ahead<T>>& ahead = gathered->*ahead_of;
      std::unordered_map<std::string, std::size_t>& at = gathered->*at_of;
      if (gathered->noting) {
        if (at.emplace(std::string(rel), ahead.size()).second) ahead.emplace_back().rel = std::string(rel);
        return std::nullopt;
      }
      if (auto it = at.find(std::string(rel)); it != at.end() && !ahead[it->second].taken) {
        Ahead<T>& a = ahead[it->second];
        a.taken = true;
        if (derived && a.derived) *derived = std::move(a.derived);
        return std::move(a.value);
      }
    }
    return through_kept(kept ? &(*kept)[std::string(rel)] : nullptr, rel, derived, read);
  }

  fs::path abs(std::string_view rel) const {
    fs::path p = root;
    size_t start = 0;
    while (start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string_view::npos) slash = rel.size();
      if (slash > start) p /= std::string(rel.substr(start, slash - start));
      start = slash + 1;
    }
    return p;
  }

  // A folder the walk may enter: there, and not a link.
  bool is_real_folder(std::string_view rel) const {
    if (gathered && !gathered->noting) {
      if (auto it = gathered->real_folders.find(std::string(rel)); it != gathered->real_folders.end()) return it->second;
    }
    auto link = files.is_link(abs(rel));
    const bool real = link && !*link;
    if (gathered && gathered->noting) gathered->real_folders.emplace(std::string(rel), real);
    return real;
  }

  // A small file that must be a regular file (links are never followed).
  std::optional<std::string> read_small(std::string_view rel) const {
    auto bytes = files.read_regular(abs(rel), kMaxMetaBytes);
    if (!bytes || bytes->size() > kMaxMetaBytes) return std::nullopt;
    return std::move(*bytes);
  }

  std::optional<FolderMeta> parse_folder_meta(std::string_view rel) const {
    auto text = read_small(rel);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    auto meta = frontmatter::read_folder_meta(*text);
    if (!meta) return std::nullopt;
    return std::move(*meta);
  }

  std::optional<FolderMeta> read_folder_meta(std::string_view folder_rel) const {
    const std::string rel = std::string(folder_rel) + "/_folder.yaml";
    return read_through(&Gathered::metas, &Gathered::meta_at, cache ? &cache->folder_metas : nullptr, rel, nullptr,
                        [&] { return parse_folder_meta(rel); });
  }

  // A document being replaced by the desktop program may be missing for a
  // moment: missing and busy reads are tried again.
  std::optional<std::string> read_document_bytes(std::string_view rel) const {
    const fs::path p = abs(rel);
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
      auto bytes = files.read_regular(p, kMaxDocumentBytes);
      if (bytes) {
        if (bytes->size() > kMaxDocumentBytes) return std::nullopt;
        return std::move(*bytes);
      }
      bool again = error::is_busy(bytes.error()) || bytes.error().kind == IoKind::NotFound;
      if (!again) {
        auto info = files.entry_info(p);
        again = info && !info->has_value();
      }
      if (!again || attempt == kReadAttempts) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  std::vector<DirEntry> list(std::string_view rel) const {
    if (gathered && !gathered->noting) {
      if (auto it = gathered->listings.find(std::string(rel)); it != gathered->listings.end()) return it->second;
    }
    auto entries = files.list_dir(abs(rel));
    std::vector<DirEntry> out = entries ? std::move(*entries) : std::vector<DirEntry>{};
    if (gathered && gathered->noting) gathered->listings.emplace(std::string(rel), out);
    return out;
  }
};

// The front matter is read as YAML once, for both the record and its JSON
// form; a block that does not read as a record goes the whole way of the
// front-matter reader, which decides whether the text is all body.
std::optional<Document> parse_doc(const Walker& w, std::string_view rel) {
  auto text = w.read_document_bytes(rel);
  if (!text) return std::nullopt;
  frontmatter::FrontSplit split = frontmatter::split(*text);
  auto yaml = yaml::parse(split.yaml);
  std::optional<FrontMatter> meta;
  if (yaml) {
    if (auto record = frontmatter::front_matter_from(*yaml)) meta = std::move(*record);
  }
  if (!meta) {
    auto parsed = frontmatter::parse(*text);
    if (!parsed) return std::nullopt;
    split = parsed->split;
    meta = std::move(parsed->meta);
  }
  if (!unicode::is_valid_utf8(split.body)) return std::nullopt;
  Document doc{std::move(*meta), std::string(split.body), json::Value::object()};
  if (split.has_front_matter && yaml && yaml->is_mapping()) doc.front_matter = yaml_json::to_json(*yaml);
  return doc;
}

std::optional<Document> read_doc(const Walker& w, std::string_view rel,
                                 std::shared_ptr<DocumentDerived>* derived = nullptr) {
  return w.read_through(&Gathered::documents, &Gathered::document_at, w.cache ? &w.cache->documents : nullptr, rel,
                        derived, [&] { return parse_doc(w, rel); });
}

// Reads and parses every file the first walk noted. The cache entries are
// made first, on this thread; each read then touches its own entry alone.
void read_ahead(const Walker& w, Gathered& g) {
  for (auto& a : g.documents) a.kept = w.cache ? &w.cache->documents[a.rel] : nullptr;
  for (auto& a : g.metas) a.kept = w.cache ? &w.cache->folder_metas[a.rel] : nullptr;
  const std::size_t n = g.documents.size() + g.metas.size();
  parallel::for_each_index(n, parallel::threads_for(n), [&](std::size_t i) {
    if (i < g.documents.size()) {
      Ahead<Document>& a = g.documents[i];
      a.value = w.through_kept(a.kept, a.rel, &a.derived, [&] { return parse_doc(w, a.rel); });
    } else {
      Ahead<FolderMeta>& a = g.metas[i - g.documents.size()];
      a.value = w.through_kept(a.kept, a.rel, nullptr, [&] { return w.parse_folder_meta(a.rel); });
    }
  });
  g.noting = false;
}

std::optional<std::string> valid_id(const std::optional<std::string>& id) {
  if (id && ids::is_valid_id(*id)) return id;
  return std::nullopt;
}

std::string strip_md(std::string_view name) {
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

const yaml::Generic* extra_key(const ProjectConfig& config, const std::string& key) {
  auto it = config.extra.find(key);
  return it == config.extra.end() ? nullptr : &it->second;
}

// The last component of the folder path as given, when it is text.
std::string folder_name(std::string_view root) {
  fs::path p(root);
  std::vector<std::string> parts;
  for (const auto& part : p) parts.push_back(part.string());
  while (!parts.empty() && (parts.back() == "." || parts.back().empty())) parts.pop_back();
  if (parts.empty() || parts.back() == ".." || parts.back() == "/") return {};
  if (!unicode::is_valid_utf8(parts.back())) return {};
  return parts.back();
}

// ---- the manuscript ------------------------------------------------------

struct Child {
  std::string name;
  bool is_dir = false;
  std::optional<std::string> id;
  std::optional<FolderMeta> folder_meta;
  std::optional<Document> doc;
  std::shared_ptr<DocumentDerived> derived;
  int group = 1;
  std::size_t position = 0;
  std::string lower_name;
};

std::vector<Child> read_children(const Walker& w, const std::string& rel, const std::vector<std::string>& order) {
  std::vector<Child> out;
  for (const DirEntry& e : w.list(rel)) {
    if (!e.is_dir && !e.is_file) continue;  // links and devices
    if (!keep_entry(e.name, e.is_dir)) continue;
    Child c;
    c.name = e.name;
    c.is_dir = e.is_dir;
    const std::string child_rel = rel + "/" + e.name;
    if (e.is_dir) {
      c.folder_meta = w.read_folder_meta(child_rel);
      if (c.folder_meta) c.id = valid_id(c.folder_meta->front.id);
    } else {
      c.doc = read_doc(w, child_rel, &c.derived);
      if (!c.doc) continue;
      c.id = valid_id(c.doc->meta.id);
    }
    if (c.id) {
      auto it = std::find(order.begin(), order.end(), *c.id);
      if (it != order.end()) {
        c.group = 0;
        c.position = static_cast<std::size_t>(it - order.begin());
      }
    }
    if (c.group == 1) c.lower_name = unicode::to_lower(c.name);
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Child& a, const Child& b) {
    return std::tie(a.group, a.position, a.lower_name, a.name) < std::tie(b.group, b.position, b.lower_name, b.name);
  });
  return out;
}

void walk_manuscript(const Walker& w, FolderView& view, const std::string& rel,
                     std::optional<std::size_t> parent, std::uint32_t depth,
                     const std::vector<std::string>& order) {
  if (depth > kMaxDepth) return;
  for (Child& c : read_children(w, rel, order)) {
    if (c.id) view.known_ids.insert(*c.id);
    const std::string child_rel = rel + "/" + c.name;
    if (c.is_dir) {
      ViewFolder f;
      f.parent = parent;
      f.depth = depth;
      f.title = c.folder_meta ? format::title_or(c.folder_meta->front, c.name) : c.name;
      f.id = c.id;
      if (c.folder_meta) f.synopsis = c.folder_meta->front.synopsis;
      view.folders.push_back(std::move(f));
      const std::size_t index = view.folders.size() - 1;
      static const std::vector<std::string> kNoOrder;
      walk_manuscript(w, view, child_rel, index, depth + 1, c.folder_meta ? c.folder_meta->order : kNoOrder);
    } else {
      ViewScene s;
      s.folder = parent;
      s.title = format::title_or(c.doc->meta, strip_md(c.name));
      s.path = child_rel;
      s.id = c.id;
      s.status = c.doc->meta.status;
      s.synopsis = c.doc->meta.synopsis;
      s.body = std::move(c.doc->body);
      s.front_matter = std::move(c.doc->front_matter);
      s.derived = std::move(c.derived);
      view.scenes.push_back(std::move(s));
    }
  }
}

void walk_trash(const Walker& w, FolderView& view, const std::string& rel, unsigned depth) {
  if (depth > kMaxDepth) return;
  for (const DirEntry& e : w.list(rel)) {
    if ((!e.is_dir && !e.is_file) || !keep_entry(e.name, e.is_dir)) continue;
    const std::string child_rel = rel + "/" + e.name;
    if (e.is_dir) {
      if (auto meta = w.read_folder_meta(child_rel))
        if (auto id = valid_id(meta->front.id)) view.known_ids.insert(*id);
      walk_trash(w, view, child_rel, depth + 1);
    } else if (auto doc = read_doc(w, child_rel)) {
      if (auto id = valid_id(doc->meta.id)) view.known_ids.insert(*id);
    }
  }
}

// ---- the codex -------------------------------------------------------------

void walk_codex(const Walker& w, std::vector<ViewEntry>& out, const std::string& rel, CodexKind kind,
                const std::optional<std::string>& slug, unsigned depth) {
  if (depth > kMaxDepth) return;
  for (const DirEntry& e : w.list(rel)) {
    if ((!e.is_dir && !e.is_file) || !keep_entry(e.name, e.is_dir)) continue;
    const std::string child_rel = rel + "/" + e.name;
    if (e.is_dir) {
      walk_codex(w, out, child_rel, kind, slug, depth + 1);
      continue;
    }
    std::shared_ptr<DocumentDerived> derived;
    auto doc = read_doc(w, child_rel, &derived);
    if (!doc) continue;
    auto id = valid_id(doc->meta.id);
    if (!id) continue;
    // Warnings about single values of an entry are not the client's
    // business; the entry is still listed with those values left out.
    codex::Warnings warnings;
    CodexEntry entry = codex::read_entry(*id, kind, slug, format::title_or(doc->meta, strip_md(e.name)),
                                         unicode::nfc(child_rel), doc->meta.meta, doc->meta.extra, warnings);
    out.push_back({std::move(entry), std::move(doc->body), std::move(derived)});
  }
}

std::string builtin_folder(CodexKind k) { return kinds::kind_folder(kinds::Kind{k, {}}); }

void walk_all_codex(const Walker& w, FolderView& view, std::vector<std::string>& custom_slugs) {
  if (!w.is_real_folder("codex")) return;
  for (CodexKind kind : kinds::kBuiltinKinds) {
    const std::string folder = builtin_folder(kind);
    if (w.is_real_folder(folder)) walk_codex(w, view.codex, folder, kind, std::nullopt, 0);
  }
  if (!w.is_real_folder("codex/custom")) return;
  for (const DirEntry& e : w.list("codex/custom")) {
    if (e.is_dir && codex::is_valid_kind_slug(e.name)) custom_slugs.push_back(e.name);
  }
  std::sort(custom_slugs.begin(), custom_slugs.end());
  for (const std::string& slug : custom_slugs) {
    walk_codex(w, view.codex, kinds::kind_folder(kinds::Kind{std::nullopt, slug}), CodexKind::custom, slug, 0);
  }
}

// The manuscript, the trash and the codex.
void walk_folders(const Walker& w, FolderView& view, std::vector<std::string>& custom_slugs) {
  if (w.is_real_folder("manuscript")) {
    auto meta = w.read_folder_meta("manuscript");
    static const std::vector<std::string> kNoOrder;
    walk_manuscript(w, view, "manuscript", std::nullopt, 0, meta ? meta->order : kNoOrder);
  }
  if (w.is_real_folder("trash")) walk_trash(w, view, "trash", 0);
  walk_all_codex(w, view, custom_slugs);
}

}  // namespace

bool keep_entry(std::string_view name, bool is_dir) {
  if (name.empty() || name.front() == '.' || name.front() == '~') return false;
  if (name == "_folder.yaml" || file_access::is_temp_name(name)) return false;
  if (conflicts::base_name_of_copy(name)) return false;
  return is_dir || name.ends_with(".md");
}

namespace {

// zazuv.yaml's settings, or none when it cannot be read or does not parse.
std::optional<ProjectConfig> read_config(const Walker& w) {
  auto text = w.read_small("zazuv.yaml");
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto config = format::parse_project_config(*text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace

bool is_project(const FileAccess& files, std::string_view root) {
  return read_config(Walker{files, fs::path(root), nullptr}).has_value();
}

Result<FolderView> load(const FileAccess& files, std::string_view root, ViewCache* cache) {
  Walker w{files, fs::path(root), cache ? &cache->files() : nullptr};
  auto config = read_config(w);
  if (!config) return fail(CoreError::NotAProject(std::string(root)));

  // The walks run twice: first to note the files, which are then read
  // ahead, then to build the view from them.
  Gathered gathered;
  w.gathered = &gathered;
  {
    FolderView noted;
    std::vector<std::string> slugs;
    walk_folders(w, noted, slugs);
  }
  read_ahead(w, gathered);

  FolderView view;
  view.root = std::string(root);
  view.project_id = config->id;
  std::vector<std::string> custom_slugs;
  walk_folders(w, view, custom_slugs);
  view.codex_kinds = format::read_codex_kinds(*config);
  for (const std::string& slug : custom_slugs) {
    bool declared = std::any_of(view.codex_kinds.begin(), view.codex_kinds.end(),
                                [&](const CodexKindDef& d) { return d.id == slug; });
    if (!declared) view.codex_kinds.push_back({slug, slug, Ink::nezumi, false});
  }
  {
    std::vector<std::pair<codex::EntryOrderKey, ViewEntry>> keyed;
    for (auto& e : view.codex) keyed.emplace_back(codex::order_key(e.entry, view.codex_kinds), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    view.codex.clear();
    for (auto& [key, e] : keyed) view.codex.push_back(std::move(e));
  }

  if (!unicode::trim_white_space(config->title).empty()) {
    view.title = config->title;
  } else {
    view.title = folder_name(root);
  }
  view.logline = project::yaml_text_field(*config, "logline");
  view.synopsis = project::yaml_text_field(*config, "synopsis");
  view.plotlines = format::read_plotlines(*config);
  view.structure = plot::read_plot_config(extra_key(*config, "plot"));
  view.targets = config->targets;
  if (w.cache) {
    // Files gone since the last call are dropped.
    ViewCache::Files::forget_unseen(w.cache->documents);
    ViewCache::Files::forget_unseen(w.cache->folder_metas);
  }
  return view;
}

Counts scene_counts(const ViewScene& scene) {
  if (!scene.derived) return counts::count_text(scene.body);
  if (!scene.derived->counts) scene.derived->counts = counts::count_text(scene.body);
  return *scene.derived->counts;
}

void count_scenes(const FolderView& view) {
  std::vector<const ViewScene*> todo;
  for (const ViewScene& s : view.scenes)
    if (s.derived && !s.derived->counts) todo.push_back(&s);
  parallel::for_each_index(todo.size(), parallel::threads_for(todo.size()),
                           [&](std::size_t i) { todo[i]->derived->counts = counts::count_text(todo[i]->body); });
}

std::optional<std::string> scene_beat(const ViewScene& scene) {
  const json::Value* meta = scene.front_matter.find("meta");
  const json::Value* beat = meta ? meta->find("beat") : nullptr;
  if (beat && beat->is_string()) return beat->as_string();
  return std::nullopt;
}

std::vector<std::string> scene_plotlines(const ViewScene& scene) {
  std::vector<std::string> out;
  const json::Value* meta = scene.front_matter.find("meta");
  const json::Value* list = meta ? meta->find("plotlines") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const json::Value& item : list->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

}  // namespace zazuv::view
