/*
 * Turns a collection id into the ordered ids of its documents. collection_doc_ids loads the stored
 * collections and branches on the kind: a manual collection has its item list checked against the
 * index, while a smart one goes to evaluate_query. That function prepares the matcher, filters,
 * mentions and codex names once, then walks the manuscript ids and tests front matter, mentions
 * and text in that order. A document has to pass every test the query sets, and the result keeps
 * the manuscript's order.
 */
#include "core/collections/evaluate.hpp"

#include <algorithm>
#include <optional>

#include "base/unicode.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/collections/collections_file.hpp"
#include "core/collections/text_matcher.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::collections {
namespace {

constexpr std::string_view kMentions = "mentions";
constexpr std::string_view kMetaPrefix = "meta.";

// Filter values and document values both pass through here, so " Draft " in a query equals "draft"
// in a document.
std::string folded(std::string_view text) { return unicode::to_lower(unicode::trim_white_space(text)); }

// The texts of a `meta` value: a scalar's text, or each scalar item's.
std::vector<std::string> meta_texts(const yaml::Generic& value) {
  std::vector<std::string> out;
  if (const auto* list = value.as_list()) {
    for (const yaml::Generic& item : *list) {
      if (auto t = codex::scalar_to_text(item)) out.push_back(std::move(*t));
    }
  } else if (auto t = codex::scalar_to_text(value)) {
    out.push_back(std::move(*t));
  }
  return out;
}

// The document's candidates for a filter key; none when it has no such
// `meta` value (which rejects the document).
std::optional<std::vector<std::string>> candidates(const FrontMatter& front, std::string_view key,
                                                   const CodexNames& names) {
  // An absent status or label gives an empty list rather than none; the document is still
  // rejected, because no candidate can match.
  if (key == "status") return front.status ? std::vector{*front.status} : std::vector<std::string>{};
  if (key == "label") return front.label ? std::vector{*front.label} : std::vector<std::string>{};
  if (key == "keywords") return front.keywords;
  // The key must start with "meta." here, since substr throws on a shorter one; filters_hold
  // ensures it through is_front_key. For example, "meta.place" looks up "place".
  const auto meta = front.meta.find(std::string(key.substr(kMetaPrefix.size())));
  if (meta == front.meta.end()) return std::nullopt;
  std::vector<std::string> out = meta_texts(meta->second);
  // The size is taken before names are appended, so an added title or alias is not itself looked
  // up as an id. Indexing also stays valid when insert reallocates the vector. Ids are looked up
  // as written, without trimming or lower-casing.
  const std::size_t own = out.size();
  for (std::size_t i = 0; i < own; ++i) {
    if (const auto entry = names.find(out[i]); entry != names.end()) {
      out.insert(out.end(), entry->second.begin(), entry->second.end());
    }
  }
  return out;
}

bool is_front_key(std::string_view key) {
  return key == "status" || key == "label" || key == "keywords" || key.starts_with(kMetaPrefix);
}

CodexNames codex_names(const ProjectStore& store) {
  CodexNames names;
  for (const CodexEntry& e : codex::collect_entries(store)) {
    std::vector<std::string> list{e.title};
    for (const Alias& a : e.aliases) list.push_back(a.text);
    // emplace keeps the first entry when an id occurs twice.
    names.emplace(e.id, std::move(list));
  }
  return names;
}

// Values are trimmed but keep their case, unlike the front-matter filters. A missing key and an
// empty list both give an empty result, which evaluate_query takes as no restriction.
std::vector<std::string> mention_values(const SmartQuery& query) {
  std::vector<std::string> out;
  if (const auto it = query.filters.find(std::string(kMentions)); it != query.filters.end()) {
    for (const std::string& v : it->second) out.push_back(unicode::trim_white_space(v));
  }
  return out;
}

std::string scope_text(const IndexEntry& entry, const DocEntry& doc, TextScope scope) {
  switch (scope) {
    case TextScope::title: return binder::node_title(entry);
    case TextScope::synopsis: return doc.front.synopsis.value_or("");
    case TextScope::body: return doc.body;
  }
  return {};
}

}  // namespace

// Only meta candidates are expanded with titles and aliases, so other queries need not collect the
// codex entries.
bool FrontFilters::needs_codex_names() const {
  return std::ranges::any_of(values, [](const auto& kv) { return kv.first.starts_with(kMetaPrefix); });
}

FrontFilters front_filters(const SmartQuery& query) {
  FrontFilters out;
  for (const auto& [key, values] : query.filters) {
    // A key kept with an empty list would reject every document, as no candidate could equal one
    // of its values.
    if (key == kMentions || values.empty()) continue;
    std::vector<std::string>& list = out.values[key];
    for (const std::string& v : values) list.push_back(folded(v));
  }
  return out;
}

bool filters_hold(const FrontMatter& front, const FrontFilters& filters, const CodexNames& names) {
  for (const auto& [key, values] : filters.values) {
    // An unknown key restricts nothing. Skipping it also keeps it out of candidates, which treats
    // whatever is not status, label or keywords as a meta key.
    if (!is_front_key(key)) continue;
    const auto cands = candidates(front, key, names);
    if (!cands) return false;
    // One shared value is enough within a key, but every key must hold: status "draft" or "done"
    // together with keyword "sea" rejects a finished document without that keyword.
    const bool held = std::ranges::any_of(*cands, [&](const std::string& c) {
      return std::ranges::find(values, folded(c)) != values.end();
    });
    if (!held) return false;
  }
  return true;
}

Result<std::vector<std::string>> evaluate_query(const ProjectStore& store, const SmartQuery& query) {
  // Compiled before the walk, so a bad pattern fails the whole query instead of giving a partial
  // list.
  const TextMatcher matcher = TRY(compile_text_matcher(query));
  const std::vector<TextScope> scopes =
      query.scope.empty() ? std::vector{TextScope::title, TextScope::synopsis, TextScope::body} : query.scope;
  const FrontFilters filters = front_filters(query);
  const std::vector<std::string> mentions = mention_values(query);
  const CodexNames names = filters.needs_codex_names() ? codex_names(store) : CodexNames{};
  std::vector<std::string> out;
  for (const std::string& id : binder::manuscript_doc_ids(store.index)) {
    const auto entry = store.index.entries.find(id);
    if (entry == store.index.entries.end()) continue;
    const DocEntry* doc = entry->second.doc();
    if (doc == nullptr || !filters_hold(doc->front, filters, names)) continue;
    if (!mentions.empty() && !project::mention_index_has_any(store, id, mentions)) continue;
    // A matcher without text must bypass this test, because its matches() returns false. Each
    // scope is searched separately, so a match cannot run from the title into the body.
    if (!matcher.is_none() && std::ranges::none_of(scopes, [&](TextScope s) {
          return matcher.matches(scope_text(entry->second, *doc, s));
        }))
      continue;
    out.push_back(id);
  }
  return out;
}

// Keeps the order of the items and any repeats. Ids that are unknown, not documents, in the trash
// or outside the index's root are dropped without an error.
std::vector<std::string> manual_doc_ids(const BinderIndex& index, const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& id : items) {
    const auto entry = index.entries.find(id);
    if (entry == index.entries.end() || !entry->second.is_doc() || entry->second.in_trash) continue;
    if (binder::is_within(index, id, index.root)) out.push_back(id);
  }
  return out;
}

Result<std::vector<std::string>> collection_doc_ids(const ProjectStore& store, std::string_view id) {
  const std::vector<Collection> all = TRY(load_collections(store));
  const auto found = std::ranges::find_if(all, [&](const Collection& c) { return c.id == id; });
  if (found == all.end()) return fail(CoreError::NotFound(std::string(id)));
  // A smart collection stored without a query is evaluated with a default-constructed one rather
  // than failing.
  if (found->kind == CollectionKind::smart) return evaluate_query(store, found->query.value_or(SmartQuery{}));
  return manual_doc_ids(store.index, found->items);
}

}  // namespace zazuv::collections
