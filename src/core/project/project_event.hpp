#pragma once
// Changes of the open project reported to the interface, and the sink that
// delivers them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/project/conflicts/conflict_records.hpp"
#include "core/project/records/committed.hpp"

namespace zazuv {

struct AssetInfo;
struct CodexEntry;
struct Collection;
struct ProjectSnapshot;
struct ResearchListing;
struct RevisionStatus;

// The codex entry list after a change, shared by every copy of the event.
struct CodexChangedPayload {
  std::shared_ptr<const std::vector<CodexEntry>> entries;
};

// The entries whose mention counts changed.
struct MentionsUpdatedPayload {
  std::vector<std::string> entries;
};

// One document change found by a rescan: a document gone, a document whose
// content or path changed (with its new hash), or the binder tree changed.
struct DocChangeRow {
  enum class Kind : std::uint8_t { removed, changed, tree_changed };
  Kind kind = Kind::tree_changed;
  std::string id;
  std::string hash;
  bool operator==(const DocChangeRow&) const = default;
};

// The open conflicts after a rescan.
struct SyncConflictPayload {
  std::vector<ConflictInfo> conflicts;
  bool operator==(const SyncConflictPayload&) const = default;
};

// What the folder watch read again after an outside change, each shared by
// every copy of its event: the project as reloaded, the collections, the
// pictures of the assets folder, the revision rounds, the research folder.
using ReloadedPayload = std::shared_ptr<const ProjectSnapshot>;
using CollectionsPayload = std::shared_ptr<const std::vector<Collection>>;
using AssetsPayload = std::shared_ptr<const std::vector<AssetInfo>>;
using RevisionsPayload = std::shared_ptr<const RevisionStatus>;
using ResearchPayload = std::shared_ptr<const ResearchListing>;

struct ProjectEvent {
  enum class Kind : std::uint8_t {
    ExternalChange, ProjectReloaded, CollectionsChanged, Committed, SyncConflict, ConflictArrival,
    CodexChanged, MentionsUpdated, AssetsChanged, RevisionsChanged, ResearchChanged, TimelineChanged,
  };
  Kind kind = Kind::ExternalChange;
  // None for the timeline, whose view reads the file anew.
  std::variant<std::monostate, DocChangeRow, CodexChangedPayload, MentionsUpdatedPayload, SyncConflictPayload,
               ConflictArrival, Committed, ReloadedPayload, CollectionsPayload, AssetsPayload, RevisionsPayload,
               ResearchPayload>
      payload;
};

// Receives the events of the open project; shared by the handle and the
// open project, called from any thread without a project lock held.
using EventSink = std::shared_ptr<const std::function<void(const ProjectEvent&)>>;

}  // namespace zazuv
