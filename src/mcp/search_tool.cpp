/*
 * Answers the search tool by ranking passages of the project against a query and cutting a snippet
 * for each hit. The folder view is first turned into the project view the retrieval code reads,
 * stored scene memories are loaded beside it, and both go into a passage index. With a
 * SearchCache, that index is reused while its keys stay equal, and terms are kept in the derived
 * records of scenes and codex entries. Without one, the index is built for a single call. Hits
 * carry only kind, id, title and score, so their text is looked up again for the snippet.
 */
#include "mcp/search_tool.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "base/json/writer.hpp"
#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "core/ai/memory.hpp"
#include "core/ai/retrieve.hpp"
#include "core/ai/search_tokens.hpp"
#include "mcp/tools.hpp"

namespace zazuv::view {

// Entries come out one for one and in the order of view.codex, and cached_index relies on that
// when it pairs v.codex[i] with pv.entries[i]. Documents have no such match with view.scenes,
// because scenes without an id are skipped.
ai::ProjectView to_project_view(const FolderView& view, bool bodies) {
  ai::ProjectView out;
  out.project_id = view.project_id;
  out.title = view.title;
  for (const ViewScene& s : view.scenes) {
    if (!s.id) continue;
    out.documents.push_back({*s.id, s.title, bodies ? s.body : std::string(), {}, s.synopsis});
  }
  for (const ViewEntry& ve : view.codex) {
    const CodexEntry& e = ve.entry;
    ai::ViewEntry entry;
    entry.id = e.id;
    entry.title = e.title;
    for (const Alias& a : e.aliases) (a.disabled ? entry.disabled_aliases : entry.aliases).push_back(a.text);
    entry.body = ve.body;
    entry.custom_kind = e.custom_kind;
    entry.summary = e.summary;
    entry.link = e.link;
    entry.kind = static_cast<std::uint8_t>(e.kind);
    out.entries.push_back(std::move(entry));
  }
  out.logline = view.logline;
  out.synopsis = view.synopsis;
  out.known_ids = view.known_ids;
  return out;
}

}  // namespace zazuv::view

namespace zazuv::tools {
namespace {

using json::Value;
using retrieve::PassageKind;

constexpr std::size_t kDefaultLimit = 10;
// The default and the maximum are also written out in search_schema in tools.cpp; change them
// together.
constexpr std::size_t kMaxLimit = 50;
constexpr std::size_t kSnippetChars = 200;
constexpr std::size_t kSnippetLead = 60;

// Read in both directions: read_kinds turns a word into a kind, kind_word turns a kind back into
// the word put in a row.
constexpr std::pair<std::string_view, PassageKind> kKindWords[] = {
    {"scene", PassageKind::scene}, {"codex", PassageKind::codex}, {"lore", PassageKind::lore}, {"memory", PassageKind::memory}};

std::string_view kind_word(PassageKind k) {
  for (const auto& [word, kind] : kKindWords)
    if (kind == k) return word;
  return {};
}

// Bad limits are bent into range, not refused: a missing value, a string or a number not held as
// an unsigned integer gives 10, 0 gives 1, and 80 gives 50.
std::size_t read_limit(const Value& args) {
  const Value* v = args.find("limit");
  if (!v || !v->is_number() || v->as_number().kind() != json::Number::Kind::UInt) return kDefaultLimit;
  const std::uint64_t n = v->as_number().as_uint();
  if (n == 0) return 1;
  return n > kMaxLimit ? kMaxLimit : static_cast<std::size_t>(n);
}

// A missing or non-array `kinds` means all four. One unknown item fails the whole call, and an
// empty array stays an empty list.
std::expected<std::vector<PassageKind>, std::string> read_kinds(const Value& args) {
  const Value* v = args.find("kinds");
  if (!v || !v->is_array()) return std::vector<PassageKind>{PassageKind::scene, PassageKind::codex, PassageKind::lore, PassageKind::memory};
  std::vector<PassageKind> kinds;
  for (const Value& item : v->as_array()) {
    const auto* found = item.is_string()
                            ? std::find_if(std::begin(kKindWords), std::end(kKindWords),
                                           [&](const auto& kw) { return kw.first == item.as_string(); })
                            : std::end(kKindWords);
    // Items that aren't strings were sent to the end of the table above, so they fail here too.
    // The item is echoed as JSON: 3 gives "unknown kind: 3".
    if (found == std::end(kKindWords)) return std::unexpected(failure("unknown kind: ", json::write(item)));
    kinds.push_back(found->second);
  }
  return kinds;
}

// Finds the text a hit came from, for the snippet. Scene bodies are taken from the folder view,
// since the project view may have been made without them.
std::string source_text(const view::FolderView& v, const ai::ProjectView& pv,
                        const std::map<std::string, SceneMemory>& memories, const retrieve::Hit& hit) {
  switch (hit.kind) {
    case PassageKind::scene:
      // The first scene of that id, as the project view would find it.
      for (const view::ViewScene& s : v.scenes)
        if (s.id == hit.id) return s.body;
      return {};
    case PassageKind::codex:
    case PassageKind::lore:
      for (const auto& e : pv.entries) {
        if (e.id != hit.id) continue;
        return e.summary ? *e.summary + " " + e.body : e.body;
      }
      return {};
    case PassageKind::memory:
      if (auto it = memories.find(hit.id); it != memories.end()) return it->second.summary;
      return {};
  }
  return {};
}

// Memories are kept whatever their freshness: stale ones are searched too.
std::map<std::string, SceneMemory> stored_memories(const view::FolderView& v, const FileAccess& files) {
  std::map<std::string, SceneMemory> out;
  std::filesystem::path p(v.root);
  for (const char* part : {".zazuv", "ai", "scenes"}) {
    p /= part;
    auto link = files.is_link(p);
    // A failed link check counts as a link: either way no memories are searched.
    if (!link || *link) return out;
  }
  // No folder of memories: nothing to look for scene by scene.
  if (auto info = files.entry_info(p); info && !*info) return out;
  for (const auto& s : v.scenes) {
    // When two scenes share an id, the memory is loaded once, for the first of them.
    if (!s.id || out.contains(*s.id)) continue;
    if (auto m = memory::load_scene_memory(files, std::filesystem::path(v.root), *s.id)) out.emplace(*s.id, std::move(*m));
  }
  return out;
}

// Whether the cache keeps what is worked out for every passage of the view
// (a file without a stamp is read anew every time and keeps nothing).
bool every_passage_kept(const view::FolderView& v) {
  return std::all_of(v.scenes.begin(), v.scenes.end(), [](const auto& s) { return !s.id || s.derived; }) &&
         std::all_of(v.codex.begin(), v.codex.end(), [](const auto& e) { return e.derived != nullptr; });
}

// The index of the view's passages: the cached one when every passage is
// the same as last time, else one built from the terms each document keeps.
const retrieve::PassageIndex& cached_index(SearchCache& cache, const view::FolderView& v, const ai::ProjectView& pv,
                                           const std::vector<SceneMemory>& memories) {
  // Terms not yet worked out for their file's version are counted on a few
  // threads, each passage into its own derived record.
  std::vector<std::function<void()>> counts;
  for (const view::ViewScene& s : v.scenes) {
    if (s.id && s.derived && !s.derived->terms)
      counts.emplace_back([&s] { s.derived->terms = retrieve::document_terms(s.title, s.synopsis, s.body); });
  }
  // Walked by index because the terms are counted from pv.entries[i] but stored in the record of
  // v.codex[i].
  for (std::size_t i = 0; i < v.codex.size(); ++i) {
    const auto& derived = v.codex[i].derived;
    if (derived && !derived->terms)
      counts.emplace_back([&derived, &entry = pv.entries[i]] { derived->terms = retrieve::entry_terms(entry); });
  }
  // Has to come before the index is put together below, which reads the terms of every derived
  // record.
  parallel::for_each_index(counts.size(), parallel::threads_for(counts.size()), [&](std::size_t i) { counts[i](); });

  std::vector<SearchCache::Key> keys;
  keys.reserve(pv.documents.size() + pv.entries.size());
  for (const view::ViewScene& s : v.scenes) {
    if (s.id) keys.push_back({PassageKind::scene, *s.id, s.title, s.derived});
  }
  for (std::size_t i = 0; i < v.codex.size(); ++i)
    keys.push_back({retrieve::entry_kind(pv.entries[i]), pv.entries[i].id, pv.entries[i].title, v.codex[i].derived});
  std::vector<SearchCache::MemoryKey> memory_keys;
  // One key per memory in the same order, so memory_keys[i] can supply the title for memories[i]
  // further down.
  for (const SceneMemory& m : memories) {
    const ai::ViewDocument* doc = view::find_document(pv, m.id);
    memory_keys.push_back({m.id, doc ? doc->title : std::string(), m.summary, m.when, m.changes});
  }
  if (!every_passage_kept(v)) {
    // A view read without a cache has nothing to key on: built whole.
    cache.keys.clear();
    // The old keys go together with the index they described; left in place, they could match on a
    // later call and hand out this index for other passages.
    cache.memory_keys.clear();
    cache.index = retrieve::build_index(pv, memories);
    return cache.index;
  }
  // Vectors compare in order, so moving a scene in the binder rebuilds the index even when no text
  // changed.
  if (keys == cache.keys && memory_keys == cache.memory_keys) return cache.index;

  retrieve::PassageIndex index;
  // Every derived record exists here, since every_passage_kept held, and its terms were filled in
  // above.
  for (const auto& k : keys) retrieve::add_passage(index, {k.id, k.title, k.kind, 0}, *k.derived->terms);
  for (std::size_t i = 0; i < memories.size(); ++i)
    retrieve::add_passage(index, {memories[i].id, memory_keys[i].title, PassageKind::memory, 0},
                          retrieve::memory_terms(memories[i]));
  retrieve::finish_index(index);
  // The keys are moved only now because the loops above still read ids and titles from them.
  cache.keys = std::move(keys);
  cache.memory_keys = std::move(memory_keys);
  cache.index = std::move(index);
  return cache.index;
}

}  // namespace

// Returns up to 200 characters around the first query token that occurs in the text. Tokens are
// tried in their own order, so the winner need not be the earliest match. If none occurs, as when
// only the title matched, the snippet is the start of the text.
std::string snippet(std::string_view source, std::string_view query) {
  std::u32string collapsed;
  for (char32_t c : unicode::to_utf32(source)) {
    if (unicode::is_white_space(c)) {
      if (!collapsed.empty() && collapsed.back() != U' ') collapsed += U' ';
      continue;
    }
    collapsed += c;
  }
  if (!collapsed.empty() && collapsed.back() == U' ') collapsed.pop_back();
  const std::size_t n = collapsed.size();
  std::size_t start = 0;
  const std::u32string lower = unicode::to_utf32(unicode::to_lower(unicode::to_utf8(collapsed)));
  // Lower-casing can change the number of characters, and a position found in `lower` would then
  // point elsewhere in `collapsed`. In that case the search is skipped.
  if (lower.size() == n) {
    for (const std::string& token : memory::search_tokens(query)) {
      const std::size_t p = lower.find(unicode::to_utf32(token));
      if (p == std::u32string::npos) continue;
      // A match at 100 starts the snippet at 40; one at 45 starts it at 0, as the unsigned
      // subtraction would wrap.
      start = p < kSnippetLead ? 0 : p - kSnippetLead;
      break;
    }
  }
  // Short texts are shown whole, which also keeps n - kSnippetChars from wrapping. For longer ones
  // the window is pulled back to stay full: with n = 300 and a match at 290, start goes from 230
  // to 100.
  if (n < kSnippetChars) {
    start = 0;
  } else if (start > n - kSnippetChars) {
    start = n - kSnippetChars;
  }
  return unicode::to_utf8(std::u32string_view(collapsed).substr(start, kSnippetChars));
}

// Arguments are checked before any view or index work, so a bad call returns its error early.
ToolAnswer search(const Value& args, const view::FolderView& v, const FileAccess& files, SearchCache* cache) {
  auto query = required_str(args, "query");
  if (!query) return std::unexpected(query.error());
  const std::size_t limit = read_limit(args);
  auto kinds = read_kinds(args);
  if (!kinds) return std::unexpected(kinds.error());

  // Document bodies are copied only for an index built whole.
  const ai::ProjectView pv = view::to_project_view(v, !cache || !every_passage_kept(v));
  const std::map<std::string, SceneMemory> memories = stored_memories(v, files);
  std::vector<SceneMemory> ordered;
  ordered.reserve(memories.size());
  // The map hands memories over sorted by id, so their order in the index and the cache keys
  // doesn't depend on the binder.
  for (const auto& [id, m] : memories) ordered.push_back(m);
  retrieve::PassageIndex built;
  if (!cache) built = retrieve::build_index(pv, ordered);
  // Binds to the cache's index or to `built` without a copy, so `built` has to be declared outside
  // the condition and outlive the loop.
  const retrieve::PassageIndex& index = cache ? cached_index(*cache, v, pv, ordered) : built;

  Value rows = Value::array();
  for (const retrieve::Hit& hit : retrieve::rank(index, **query, *kinds, limit)) {
    Value row = Value::object();
    row.add("kind", kind_word(hit.kind));
    row.add("id", hit.id);
    row.add("title", hit.title);
    // Keeps four decimals: 3.14159 becomes 3.1416. number_value then turns a whole score such as
    // 2.0 into the integer 2.
    row.add("score", number_value(std::round(hit.score * 10000.0) / 10000.0));
    row.add("snippet", snippet(source_text(v, pv, memories, hit), **query));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zazuv::tools
