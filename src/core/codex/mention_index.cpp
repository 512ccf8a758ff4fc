/*
 * Keeps, for one project, a record of which codex entries each manuscript document mentions and
 * turns changes into events. rebuild_matcher reads the codex documents into entries and a name
 * matcher, rescan_all_mentions and rescan_doc run that matcher over manuscript bodies, and
 * take_events drains what changed. They share the MentionState held by the store, where a
 * fingerprint shows whether codex documents changed and a hash whether a manuscript text did. The
 * matcher has to be brought up to date before a rescan, because matcher_rebuilt and added_names
 * are set by the one and used up by the other.
 */
#include "core/codex/mention_index.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/codex/entry_yaml.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/kinds/codex_kinds.hpp"
#include "core/text/critic.hpp"

namespace zazuv::codex {
namespace {

// Creates the state on first use; mention_state, which takes a const store, gives a shared empty
// one instead.
MentionState& state_of(ProjectStore& store) {
  if (!store.codex.mentions) store.codex.mentions = std::make_shared<MentionState>();
  return *store.codex.mentions;
}

// The set of entries or one of their titles differs.
bool same_ids_and_titles(const std::vector<CodexEntry>& a, const std::vector<CodexEntry>& b) {
  // True when both lists hold the same ids and titles in the same order; the four-iterator form
  // makes lists of different length unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const CodexEntry& x, const CodexEntry& y) { return x.id == y.id && x.title == y.title; });
}

// A trashed document does not count, so moving one to the trash looks to the fingerprint like a
// removal.
bool is_codex_doc(const IndexEntry& node) {
  return node.is_doc() && !node.in_trash && kinds::kind_of_path(node.path).has_value();
}

// The index holds exactly the codex documents of `rows` (sorted by id),
// each with the same path and front matter; nothing is copied.
bool fingerprint_holds(const BinderIndex& index, const std::vector<FingerprintRow>& rows) {
  // The loop alone would not notice a row whose document is gone, so matches are counted: rows a,
  // b, c against an index of a and c give 2, not 3, and the fingerprint fails.
  std::size_t seen = 0;
  for (const auto& [id, node] : index.entries) {
    if (!is_codex_doc(node)) continue;
    auto row = std::lower_bound(rows.begin(), rows.end(), id, [](const FingerprintRow& r, const std::string& key) { return r.id < key; });
    if (row == rows.end() || row->id != id || row->path != node.path || row->head != node.doc()->head) return false;
    ++seen;
  }
  return seen == rows.size();
}

std::vector<FingerprintRow> fingerprint_of(const BinderIndex& index) {
  std::vector<FingerprintRow> rows;
  for (const auto& [id, node] : index.entries) {
    if (is_codex_doc(node)) rows.push_back({id, node.path, node.doc()->head});
  }
  // The binary searches and the later merge by id rely on this order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return rows;
}

void report_warnings(const ProjectStore& store, const Warnings& warnings) {
  if (warnings.empty()) return;
  // With redaction on, the log gets the number of warnings and none of their text.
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
    // The comparison needs the old counts, so it comes before the record is replaced.
    diff_doc_mentions(it->second.mentions, found, state.changed);
    it->second = DocMentions{doc.hash, std::move(found)};
    return;
  }
  // With no earlier record, every entry found counts as changed. A document without mentions is
  // recorded too, so that its hash lets the next pass skip it.
  for (const auto& [entry, stat] : found) state.changed.insert(entry);
  state.index.emplace(std::string(id), DocMentions{doc.hash, std::move(found)});
}

void rebuild_index(ProjectStore& store, bool emit_changes) {
  rebuild_matcher(store, emit_changes);
  rescan_all_mentions(store);
}

void update_doc(ProjectStore& store, std::string_view id) {
  auto node = store::node_by_id(store.index, id);
  // The id alone does not say which records are affected when the node is gone or is not a
  // document, so everything is checked again.
  if (!node || !(*node)->is_doc()) {
    rebuild_index(store, true);
    return;
  }
  MentionState& state = state_of(store);
  // Either case may add or remove names. Manuscript texts are read again only if the matcher
  // really changed.
  if ((*node)->in_trash || is_codex_doc(**node)) {
    rebuild_matcher(store, true);
    if (state.matcher_rebuilt) rescan_all_mentions(store);
    return;
  }
  // An earlier matcher change is still waiting for its rescan; scanning this one document would
  // leave the others with counts from the old names.
  if (state.matcher_rebuilt) {
    rescan_all_mentions(store);
    return;
  }
  const DocEntry& doc = *(*node)->doc();
  auto held = state.index.find(std::string(id));
  // Same text and same matcher give the same mentions, so there is nothing to do.
  if (held != state.index.end() && held->second.hash == doc.hash) return;
  rescan_doc(state, id, doc);
}

std::vector<ProjectEvent> take_events(ProjectStore& store) {
  MentionState& state = state_of(store);
  std::vector<ProjectEvent> events;
  if (state.pending_change) {
    auto entries = std::make_shared<const std::vector<CodexEntry>>(std::move(*state.pending_change));
    events.push_back({ProjectEvent::Kind::CodexChanged, CodexChangedPayload{std::move(entries)}});
    // Moving the vector out leaves the optional engaged, so without the reset the next call would
    // send a second event.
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

// The initialisers are positional and must follow the field order of CodexHooks.
const CodexHooks kHooks{&rebuild_index, &update_doc, &take_events, &held_entries, &has_any, &entry_front_matter};

}  // namespace

void install_mention_index(ProjectStore& store) {
  store.codex.hooks = &kHooks;
  store.codex.mentions = std::make_shared<MentionState>();
  // Passing false keeps the codex change from being queued, but the first scan still marks the
  // entries it finds as changed. Taking the events and dropping them empties that set, so that
  // later events tell only of later changes.
  rebuild_index(store, false);
  (void)take_events(store);
}

const MentionState& mention_state(const ProjectStore& store) {
  static const MentionState kEmpty;
  return store.codex.mentions ? *store.codex.mentions : kEmpty;
}

// The trash is not looked at here; callers have to leave trashed nodes out themselves.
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
  // add_entries inserts into this list by order_key, so both orders must agree or a grown list
  // would differ from a freshly read one.
  sort_entries(out.first, project::codex_kinds(store));
  return out;
}

namespace {

// The index's codex rows that `before` (sorted by id) lacks, sorted by id,
// when every row of `before` is in the index unchanged; none otherwise.
std::optional<std::vector<FingerprintRow>> only_added(const BinderIndex& index, const std::vector<FingerprintRow>& before) {
  // An empty result means nothing changed, while nullopt means a row was altered or lost. With
  // rows a and c, an index of a, b, c gives {b}; an index of a and b gives nullopt, as only 1 of 2
  // rows was seen.
  std::vector<FingerprintRow> added;
  std::size_t seen = 0;
  for (const auto& [id, node] : index.entries) {
    if (!is_codex_doc(node)) continue;
    auto row = std::lower_bound(before.begin(), before.end(), id, [](const FingerprintRow& r, const std::string& key) { return r.id < key; });
    if (row == before.end() || row->id != id) {
      added.push_back({id, node.path, node.doc()->head});
      continue;
    }
    if (row->path != node.path || row->head != node.doc()->head) return std::nullopt;
    ++seen;
  }
  if (seen != before.size()) return std::nullopt;
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return added;
}

// Entries added and nothing else changed: the held list, names and matcher
// grow by the new entries alone. False when that cannot be told apart from
// a full reading (a name another entry holds, or one found anywhere in a
// word), changing nothing.
bool add_entries(ProjectStore& store, MentionState& state, const std::vector<FingerprintRow>& added) {
  Warnings warnings;
  std::vector<CodexEntry> fresh;
  for (const FingerprintRow& row : added) {
    auto node = store.index.entries.find(row.id);
    if (node == store.index.entries.end()) return false;
    if (auto entry = entry_of_node(node->second, warnings)) fresh.push_back(std::move(*entry));
  }
  if (fresh.empty()) return true;
  matcher::HeldNames offered;
  for (const CodexEntry& e : fresh) matcher::offer_entry(offered, e);
  // A name already held might pass to a new entry, which would replace a pattern instead of adding
  // one. A name not starting with a word character cannot be ruled out by the prefix table. Both
  // tests come before the first change to the state, so that false leaves it untouched for the
  // full reading.
  for (const auto& [text, name] : offered) {
    if (state.held.contains(text) || !matcher::starts_with_word_char(text)) return false;
  }
  // Held texts are unique, so the new names only join the sorted list.
  std::vector<NamePattern> joining = matcher::patterns_of(offered);
  // Only entries of custom kinds are ordered by the project's kinds, which
  // take a walk over the whole index to list.
  const auto custom = [](const CodexEntry& e) { return e.kind == CodexKind::custom; };
  const bool any_custom = std::any_of(fresh.begin(), fresh.end(), custom) ||
                          std::any_of(state.entries.begin(), state.entries.end(), custom);
  const std::vector<CodexKindDef> kinds = any_custom ? project::codex_kinds(store) : std::vector<CodexKindDef>{};
  std::vector<CodexEntry>& entries = state.entries;
  for (CodexEntry& e : fresh) {
    const EntryOrderKey key = order_key(e, kinds);
    // Each search runs on the list as the previous insertion left it, and the position is used at
    // once because inserting invalidates iterators.
    auto at = std::upper_bound(entries.begin(), entries.end(), key,
                               [&](const EntryOrderKey& k, const CodexEntry& held) { return k < order_key(held, kinds); });
    entries.insert(at, std::move(e));
  }
  state.warnings.insert(state.warnings.end(), warnings.begin(), warnings.end());
  report_warnings(store, state.warnings);
  // matcher_rebuilt with an empty added_names is the sign of a full rebuild. Listing names in that
  // state would make rescan_all_mentions ask about those names alone and keep counts made with the
  // old matcher.
  if (!joining.empty()) {
    // A full rescan already due stays due.
    const bool full_due = state.matcher_rebuilt && state.added_names.empty();
    if (!full_due) {
      for (const NamePattern& p : joining) state.added_names.push_back(p.text);
    }
    // This moves the patterns away, so their texts are copied into added_names first.
    matcher::add_patterns(state.matcher, std::move(joining));
    for (auto& [text, name] : offered) state.held.emplace(text, std::move(name));
    state.matcher_rebuilt = true;
  }
  ++store.codex.generation;
  state.entries_unrecorded = true;
  return true;
}

}  // namespace

void rebuild_matcher(ProjectStore& store, bool emit_changes) {
  MentionState& state = state_of(store);
  // One pass tells both whether the index still holds the fingerprint (none
  // added) and which entries alone joined it.
  std::optional<std::vector<FingerprintRow>> added;
  bool holds = false;
  // An empty fingerprint holds only while the index has no codex documents; otherwise `added`
  // stays empty-handed and the full reading below is taken.
  if (state.fingerprint.empty()) {
    holds = fingerprint_holds(store.index, state.fingerprint);
  } else {
    added = only_added(store.index, state.fingerprint);
    holds = added && added->empty();
  }
  if (!holds) {
    if (added && add_entries(store, state, *added)) {
      // The rows join the sorted fingerprint: it is the index's again.
      std::vector<FingerprintRow> rows;
      rows.reserve(state.fingerprint.size() + added->size());
      std::merge(std::make_move_iterator(state.fingerprint.begin()), std::make_move_iterator(state.fingerprint.end()),
                 std::make_move_iterator(added->begin()), std::make_move_iterator(added->end()), std::back_inserter(rows),
                 [](const FingerprintRow& a, const FingerprintRow& b) { return a.id < b.id; });
      state.fingerprint = std::move(rows);
    } else {
      // The fingerprint is stored even when the entries come out equal, so that a front matter
      // edit without effect on them is not read again each time.
      std::vector<FingerprintRow> fingerprint = fingerprint_of(store.index);
      auto [entries, warnings] = gather_entries(store);
      if (entries != state.entries) {
        report_warnings(store, warnings);
        state.warnings = std::move(warnings);
        matcher::HeldNames held;
        for (const CodexEntry& e : entries) matcher::offer_entry(held, e);
        std::vector<NamePattern> patterns = matcher::patterns_of(held);
        // Changes to other fields of an entry leave the generation as it is. This has to be worked
        // out before the old patterns and entries are overwritten.
        const bool names_changed = patterns != state.matcher.patterns || !same_ids_and_titles(entries, state.entries);
        if (patterns != state.matcher.patterns) {
          state.matcher = matcher::build(std::move(patterns));
          state.matcher_rebuilt = true;
          // Names waiting from an earlier addition would narrow the rescan that the new matcher
          // needs.
          state.added_names.clear();
        }
        // Replaced even when the patterns are equal, since a held name also carries its klass,
        // which the patterns do not show.
        state.held = std::move(held);
        if (names_changed) ++store.codex.generation;
        state.entries = std::move(entries);
        state.entries_unrecorded = true;
      }
      state.fingerprint = std::move(fingerprint);
    }
  }
  // The exchange runs first, so the flag is cleared even when emit_changes is false and that
  // change is never queued later.
  if (std::exchange(state.entries_unrecorded, false) && emit_changes) state.pending_change = state.entries;
}

namespace {

// Each manuscript document under the node, in binder order, as
// binder::manuscript_doc_ids lists them.
template <class Visit>
void each_manuscript_doc(const BinderIndex& index, const std::string& id, Visit&& visit) {
  auto it = index.entries.find(id);
  if (it == index.entries.end()) return;
  if (const DocEntry* doc = it->second.doc()) {
    visit(it->second.id, *doc);
    return;
  }
  for (const std::string& child : it->second.children) each_manuscript_doc(index, child, visit);
}

// The document's column in the prefix table, made afresh when its text
// changed since; gives its slot.
std::size_t column_slot(MentionState& state, std::string_view id, const DocEntry& doc) {
  auto it = state.prefix_slots.find(std::string(id));
  if (it != state.prefix_slots.end() && it->second.first == doc.hash) return it->second.second;
  std::size_t slot = 0;
  if (it != state.prefix_slots.end()) {
    slot = it->second.second;
  } else if (!state.free_slots.empty()) {
    // Freed slots must go first. If slots 0, 1, 2 were taken and 1 was freed, the map holds two
    // documents, and its size would hand out slot 2 a second time; with no free slots the size is
    // the next unused number.
    slot = state.free_slots.back();
    state.free_slots.pop_back();
  } else {
    slot = state.prefix_slots.size();
  }
  // The prefixes must come from the text the matcher scans, or a name could be wrongly ruled out.
  // `blanked` owns the text behind the view and has to outlive the call to fill.
  const std::optional<std::string> blanked = critic::blanked_marks(doc.body);
  state.columns.fill(slot, blanked ? std::string_view(*blanked) : std::string_view(doc.body));
  state.prefix_slots.insert_or_assign(std::string(id), std::pair{doc.hash, slot});
  return slot;
}

}  // namespace

void rescan_all_mentions(ProjectStore& store) {
  MentionState& state = state_of(store);
  const bool rebuilt = std::exchange(state.matcher_rebuilt, false);
  std::vector<matcher::PlacePrefixes::Key> added;
  if (rebuilt) {
    for (const std::string& name : state.added_names) added.push_back(matcher::PlacePrefixes::key_of(name));
    // Names sharing their first bytes ask the same question.
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.hash < b.hash || (a.hash == b.hash && a.any < b.any); });
    added.erase(std::unique(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.hash == b.hash && a.any == b.any; }), added.end());
  }
  // False after a full rebuild, whose added_names is empty; then unchanged documents are scanned
  // again as well.
  const bool only_added_names = !added.empty();
  state.added_names.clear();
  // These views point at ids inside the index nodes, not into the mention records, so they stay
  // valid while records are erased below.
  std::vector<std::string_view> ids;
  std::size_t held_listed = 0;
  // Unchanged documents that only the names just added could change.
  std::vector<std::pair<std::string_view, const DocEntry*>> to_ask;
  each_manuscript_doc(store.index, store.index.root, [&](const std::string& id, const DocEntry& doc) {
    ids.push_back(id);
    auto held = state.index.find(id);
    if (held != state.index.end()) ++held_listed;
    const bool same = held != state.index.end() && held->second.hash == doc.hash;
    if (same && !rebuilt) return;
    if (same && only_added_names) {
      to_ask.emplace_back(id, &doc);
      return;
    }
    rescan_doc(state, id, doc);
  });
  if (!to_ask.empty()) {
    std::vector<std::size_t> slots;
    slots.reserve(to_ask.size());
    // All columns are brought up to date before the first name is asked.
    for (const auto& [id, doc] : to_ask) slots.push_back(column_slot(state, id, *doc));
    std::vector<std::uint64_t> may;
    for (const auto& key : added) state.columns.may_hold(key, may);
    for (std::size_t k = 0; k < to_ask.size(); ++k) {
      const std::size_t slot = slots[k];
      // Slot 70 is bit 6 of word 1. A set bit says only that a new name may occur, so the document
      // is scanned to find out; with a clear bit its old record still stands.
      if (slot / 64 < may.size() && (may[slot / 64] >> (slot % 64) & 1) != 0) {
        rescan_doc(state, to_ask[k].first, *to_ask[k].second);
      }
    }
  }
  // Records of documents no longer listed go; the listed ones are unique.
  if (held_listed == state.index.size() && state.prefix_slots.size() <= held_listed) return;
  std::unordered_set<std::string_view> listed(ids.begin(), ids.end());
  for (auto it = state.index.begin(); it != state.index.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    // Entries mentioned in a document that left the manuscript lose those mentions, so they are
    // reported as changed.
    for (const auto& [entry, stat] : it->second.mentions) state.changed.insert(entry);
    it = state.index.erase(it);
  }
  for (auto it = state.prefix_slots.begin(); it != state.prefix_slots.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    state.columns.clear(it->second.second);
    state.free_slots.push_back(it->second.second);
    it = state.prefix_slots.erase(it);
  }
}

Result<CodexEntry> entry_by_id(const ProjectStore& store, std::string_view id) {
  for (const CodexEntry& e : mention_state(store).entries) {
    if (e.id == id) return e;
  }
  return fail(CoreError::NotFound(std::string(id)));
}

// An unknown entry is an error, while a known one without mentions gives an empty list. The lock
// is held to the end because the state and nodes are used by reference.
Result<std::vector<Mention>> mentions_of_entry(ProjectHandle& handle, std::string_view entry_id) {
  StoreGuard store = project::lock_store(handle);
  if (auto known = entry_by_id(*store, entry_id); !known) return fail(std::move(known).error());
  const MentionState& state = mention_state(*store);
  std::vector<Mention> out;
  // Walking the binder gives the result its order and passes over records of documents no longer
  // in the manuscript.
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
