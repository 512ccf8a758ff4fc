#pragma once
// The codex state of the open project: its entry list, the name matcher and
// the index of mentions per manuscript document, kept current under the
// store lock, with the pending codex-changed and mentions-updated changes.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/codex/matcher.hpp"
#include "core/codex/mention_scan.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/project_store.hpp"

namespace zazuv {

// One codex entry document as last compared: id, path and front-matter block.
struct FingerprintRow {
  std::string id;
  std::string path;
  std::string head;
  bool operator==(const FingerprintRow&) const = default;
};

using MentionIndex = std::unordered_map<std::string, DocMentions>;

// A document that names one entry, as the mentions reply lists it.
struct Mention {
  std::string doc;
  std::string title;
  std::string path;
  std::uint32_t count = 0;
  std::uint32_t first_start = 0;
  std::uint32_t first_end = 0;
  bool operator==(const Mention&) const = default;
};

}  // namespace zazuv

namespace zazuv::codex {

struct MentionState {
  std::vector<CodexEntry> entries;
  std::vector<FingerprintRow> fingerprint;
  // `entries` changed since the last rebuild looked: a codex-changed event
  // is due if that rebuild emits.
  bool entries_unrecorded = false;
  Warnings warnings;  // of reading `entries`
  matcher::HeldNames held;
  CodexMatcher matcher;
  bool matcher_rebuilt = false;
  // Names that only joined the matcher, none taken from another entry: a
  // document none of them can be in keeps its mentions.
  std::vector<std::string> added_names;
  // By document: the content hash its column of `columns` was made from,
  // and its slot there; slots given up wait in `free_slots`.
  std::unordered_map<std::string, std::pair<std::string, std::size_t>> prefix_slots;
  std::vector<std::size_t> free_slots;
  matcher::PrefixColumns columns;
  std::optional<std::vector<CodexEntry>> pending_change;
  MentionIndex index;
  std::set<std::string> changed;
};

// Puts the real index operations on the store and fills the state, with no
// event left pending (as after loading).
void install_mention_index(ProjectStore& store);
// The state installed on the store; an empty one when none is.
const MentionState& mention_state(const ProjectStore& store);

// The node's entry when its path lies in a codex kind folder.
std::optional<CodexEntry> entry_of_node(const IndexEntry& node, Warnings& warnings);
// Every codex entry read afresh from the binder index, sorted, with the
// reading warnings (the held list is codex::collect_entries).
std::pair<std::vector<CodexEntry>, Warnings> gather_entries(const ProjectStore& store);
void rebuild_matcher(ProjectStore& store, bool emit_changes);
void rescan_all_mentions(ProjectStore& store);
Result<CodexEntry> entry_by_id(const ProjectStore& store, std::string_view id);
// The manuscript documents that name the entry, in binder order.
Result<std::vector<Mention>> mentions_of_entry(ProjectHandle& handle, std::string_view entry_id);

}  // namespace zazuv::codex
