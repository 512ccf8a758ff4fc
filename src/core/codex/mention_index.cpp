#include "core/codex/mention_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/codex/entry_yaml.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/kinds/codex_kinds.hpp"

namespace zazuv::codex {
namespace {

MentionState& state_of(ProjectStore& store) {
  if (!store.codex.mentions) store.codex.mentions = std::make_shared<MentionState>();
  return *store.codex.mentions;
}

// The set of entries or one of their titles differs.
bool same_ids_and_titles(const std::vector<CodexEntry>& a, const std::vector<CodexEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const CodexEntry& x, const CodexEntry& y) { return x.id == y.id && x.title == y.title; });
}

bool is_codex_doc(const IndexEntry& node) {
  return node.is_doc() && !node.in_trash && kinds::kind_of_path(node.path).has_value();
}

std::vector<FingerprintRow> fingerprint_of(const BinderIndex& index) {
  std::vector<FingerprintRow> rows;
  for (const auto& [id, node] : index.entries) {
    if (is_codex_doc(node)) rows.push_back({id, node.path, node.doc()->head});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return rows;
}

void report_warnings(const ProjectStore& store, const Warnings& warnings) {
  if (warnings.empty()) return;
  if (store.files.redact) {
    util::warn(fmt::format("{} Codex reading warnings", warnings.size()));
    return;
  }
  for (const std::string& w : warnings) util::warn(w);
}

// Scans one document and records it, adding the entries whose counts changed.
void rescan_doc(MentionState& state, std::string_view id, const DocEntry& doc) {
  MentionMap found = scan_doc_mentions(state.matcher, doc.body);
  auto it = state.index.find(std::string(id));
  if (it != state.index.end()) {
    diff_doc_mentions(it->second.mentions, found, state.changed);
    it->second = DocMentions{doc.hash, std::move(found)};
    return;
  }
  for (const auto& [entry, stat] : found) state.changed.insert(entry);
  state.index.emplace(std::string(id), DocMentions{doc.hash, std::move(found)});
}

void rebuild_index(ProjectStore& store, bool emit_changes) {
  rebuild_matcher(store, emit_changes);
  rescan_all_mentions(store);
}

void update_doc(ProjectStore& store, std::string_view id) {
  auto node = store::node_by_id(store.index, id);
  if (!node || !(*node)->is_doc()) {
    rebuild_index(store, true);
    return;
  }
  MentionState& state = state_of(store);
  if ((*node)->in_trash || is_codex_doc(**node)) {
    rebuild_matcher(store, true);
    if (state.matcher_rebuilt) rescan_all_mentions(store);
    return;
  }
  if (state.matcher_rebuilt) {
    rescan_all_mentions(store);
    return;
  }
  const DocEntry& doc = *(*node)->doc();
  auto held = state.index.find(std::string(id));
  if (held != state.index.end() && held->second.hash == doc.hash) return;
  rescan_doc(state, id, doc);
}

std::vector<ProjectEvent> take_events(ProjectStore& store) {
  MentionState& state = state_of(store);
  std::vector<ProjectEvent> events;
  if (state.pending_change) {
    auto entries = std::make_shared<const std::vector<CodexEntry>>(std::move(*state.pending_change));
    events.push_back({ProjectEvent::Kind::CodexChanged, CodexChangedPayload{std::move(entries)}});
    state.pending_change.reset();
  }
  if (!state.changed.empty()) {
    MentionsUpdatedPayload payload{std::vector<std::string>(state.changed.begin(), state.changed.end())};
    events.push_back({ProjectEvent::Kind::MentionsUpdated, std::move(payload)});
    state.changed.clear();
  }
  return events;
}

std::vector<CodexEntry> held_entries(const ProjectStore& store) { return mention_state(store).entries; }

bool has_any(const ProjectStore& store, std::string_view doc_id, const std::vector<std::string>& entry_ids) {
  const MentionState& state = mention_state(store);
  auto record = state.index.find(std::string(doc_id));
  if (record == state.index.end()) return false;
  for (const std::string& id : entry_ids) {
    if (record->second.mentions.contains(id)) return true;
  }
  return false;
}

const CodexHooks kHooks{&rebuild_index, &update_doc, &take_events, &held_entries, &has_any, &entry_front_matter};

}  // namespace

void install_mention_index(ProjectStore& store) {
  store.codex.hooks = &kHooks;
  store.codex.mentions = std::make_shared<MentionState>();
  rebuild_index(store, false);
  (void)take_events(store);
}

const MentionState& mention_state(const ProjectStore& store) {
  static const MentionState kEmpty;
  return store.codex.mentions ? *store.codex.mentions : kEmpty;
}

std::optional<CodexEntry> entry_of_node(const IndexEntry& node, Warnings& warnings) {
  const DocEntry* doc = node.doc();
  if (!doc) return std::nullopt;
  const auto kind = kinds::kind_of_path(node.path);
  if (!kind) return std::nullopt;
  std::optional<std::string> slug;
  if (!kind->builtin) slug = kind->slug;
  return read_entry(node.id, kinds::kind_tag(*kind), std::move(slug), binder::node_title(node), unicode::nfc(node.path),
                    doc->front.meta, doc->front.extra, warnings);
}

std::pair<std::vector<CodexEntry>, Warnings> gather_entries(const ProjectStore& store) {
  std::pair<std::vector<CodexEntry>, Warnings> out;
  for (const auto& [id, node] : store.index.entries) {
    if (!node.is_doc() || node.in_trash) continue;
    if (auto entry = entry_of_node(node, out.second)) out.first.push_back(std::move(*entry));
  }
  sort_entries(out.first, project::codex_kinds(store));
  return out;
}

void rebuild_matcher(ProjectStore& store, bool emit_changes) {
  MentionState& state = state_of(store);
  std::vector<FingerprintRow> fingerprint = fingerprint_of(store.index);
  if (fingerprint != state.fingerprint) {
    state.fingerprint = std::move(fingerprint);
    auto [entries, warnings] = gather_entries(store);
    if (entries != state.entries) {
      report_warnings(store, warnings);
      std::vector<NamePattern> patterns = matcher::patterns_from_entries(entries);
      const bool names_changed = patterns != state.matcher.patterns || !same_ids_and_titles(entries, state.entries);
      if (patterns != state.matcher.patterns) {
        state.matcher = matcher::build(std::move(patterns));
        state.matcher_rebuilt = true;
      }
      if (names_changed) ++store.codex.generation;
      state.entries = std::move(entries);
    }
  }
  if (state.entries != state.recorded) {
    if (emit_changes) state.pending_change = state.entries;
    state.recorded = state.entries;
  }
}

void rescan_all_mentions(ProjectStore& store) {
  MentionState& state = state_of(store);
  const bool rebuilt = std::exchange(state.matcher_rebuilt, false);
  const std::vector<std::string> ids = binder::manuscript_doc_ids(store.index);
  std::set<std::string_view> listed;
  for (const std::string& id : ids) {
    listed.insert(id);
    auto node = store.index.entries.find(id);
    if (node == store.index.entries.end() || !node->second.is_doc()) continue;
    const DocEntry& doc = *node->second.doc();
    auto held = state.index.find(id);
    if (!rebuilt && held != state.index.end() && held->second.hash == doc.hash) continue;
    rescan_doc(state, id, doc);
  }
  for (auto it = state.index.begin(); it != state.index.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    for (const auto& [entry, stat] : it->second.mentions) state.changed.insert(entry);
    it = state.index.erase(it);
  }
}

Result<CodexEntry> entry_by_id(const ProjectStore& store, std::string_view id) {
  for (const CodexEntry& e : mention_state(store).entries) {
    if (e.id == id) return e;
  }
  return fail(CoreError::NotFound(std::string(id)));
}

Result<std::vector<Mention>> mentions_of_entry(ProjectHandle& handle, std::string_view entry_id) {
  StoreGuard store = project::lock_store(handle);
  if (auto known = entry_by_id(*store, entry_id); !known) return fail(std::move(known).error());
  const MentionState& state = mention_state(*store);
  std::vector<Mention> out;
  for (const std::string& id : binder::manuscript_doc_ids(store->index)) {
    auto record = state.index.find(id);
    if (record == state.index.end()) continue;
    auto stat = record->second.mentions.find(std::string(entry_id));
    if (stat == record->second.mentions.end()) continue;
    const IndexEntry& node = store->index.entries.at(id);
    out.push_back(Mention{id, binder::node_title(node), unicode::nfc(node.path), stat->second.count,
                          stat->second.first_start, stat->second.first_end});
  }
  return out;
}

}  // namespace zazuv::codex
