#pragma once
// The record kept beside each stored conflict copy in ".zazuv/conflicts"
// and the description of one open conflict, with their enumerations.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

enum class ConflictKind : std::uint8_t { Doc, Folder, Project, Collections, Other };
enum class SyncSource : std::uint8_t { Dropbox, Syncthing, Onedrive, Zazuv, ZazuvSync };
enum class ConflictOwner : std::uint8_t { EarlierLocal, Other };
enum class ConflictCause : std::uint8_t { Clash, Preserved, FirstSyncLocal, HistoryFallback };

constexpr auto json_enum(std::type_identity<ConflictKind>) {
  return json::enumeration<ConflictKind>("ConflictKind", "doc", "folder", "project", "collections", "other");
}
constexpr auto json_enum(std::type_identity<SyncSource>) {
  return json::enumeration<SyncSource>("SyncSource", "dropbox", "syncthing", "onedrive", "zazuv", "zazuv-sync");
}
constexpr auto json_enum(std::type_identity<ConflictOwner>) {
  return json::enumeration<ConflictOwner>("ConflictOwner", "earlier_local", "other");
}
constexpr auto json_enum(std::type_identity<ConflictCause>) {
  return json::enumeration<ConflictCause>("ConflictCause", "clash", "preserved", "first_sync_local",
                                          "history_fallback");
}

// What is recorded about a stored copy when it is taken in.
struct Sidecar {
  std::string path;  // the target, project-relative, as found
  SyncSource source = SyncSource::Dropbox;
  std::string found_at;  // RFC 3339
  std::optional<std::string> id;
  std::optional<std::string> sync_hash;
  std::optional<ConflictOwner> owner;
  std::optional<ConflictCause> cause;
  std::optional<std::string> parent_id;
  std::optional<std::string> identity;  // 32 lower-case hex digits
  bool operator==(const Sidecar&) const = default;
};

// Absent optional keys are left out, and may also be missing from the end
// of the array form.
constexpr auto json_record(std::type_identity<Sidecar>) {
  return json::record<Sidecar>("Sidecar", json::field("path", &Sidecar::path),
                               json::field("source", &Sidecar::source),
                               json::field("found_at", &Sidecar::found_at),
                               json::field("id", &Sidecar::id).omit_absent().defaulted(),
                               json::field("sync_hash", &Sidecar::sync_hash).omit_absent().defaulted(),
                               json::field("owner", &Sidecar::owner).omit_absent().defaulted(),
                               json::field("cause", &Sidecar::cause).omit_absent().defaulted(),
                               json::field("parent_id", &Sidecar::parent_id).omit_absent().defaulted(),
                               json::field("identity", &Sidecar::identity).omit_absent().defaulted());
}

// One open conflict, as listed and as kept inside a saved resolution.
struct ConflictInfo {
  std::string id;  // the stored copy's file name
  std::string path;
  std::optional<std::string> doc_id;
  std::string title;
  ConflictKind kind = ConflictKind::Doc;
  SyncSource source = SyncSource::Dropbox;
  std::string found_at;
  std::optional<ConflictOwner> owner;
  std::optional<ConflictCause> cause;
  std::optional<bool> notice_unread;
  bool operator==(const ConflictInfo&) const = default;
};

// `doc_id` is written as null when absent; the last three keys are left out.
constexpr auto json_record(std::type_identity<ConflictInfo>) {
  return json::record<ConflictInfo>(
      "ConflictInfo", json::field("id", &ConflictInfo::id), json::field("path", &ConflictInfo::path),
      json::field("doc_id", &ConflictInfo::doc_id), json::field("title", &ConflictInfo::title),
      json::field("kind", &ConflictInfo::kind), json::field("source", &ConflictInfo::source),
      json::field("found_at", &ConflictInfo::found_at),
      json::field("owner", &ConflictInfo::owner).omit_absent().defaulted(),
      json::field("cause", &ConflictInfo::cause).omit_absent().defaulted(),
      json::field("notice_unread", &ConflictInfo::notice_unread).omit_absent().defaulted());
}

// The open conflicts of this load of the project.
struct ConflictList {
  std::string instance;
  std::uint32_t sequence = 0;
  std::vector<ConflictInfo> conflicts;
  std::optional<bool> incomplete;  // set only when a choice could not relist
  bool operator==(const ConflictList&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictList>) {
  return json::record<ConflictList>("ConflictList", json::field("instance", &ConflictList::instance),
                                    json::field("sequence", &ConflictList::sequence),
                                    json::field("conflicts", &ConflictList::conflicts),
                                    json::field("incomplete", &ConflictList::incomplete).omit_absent());
}

// The whole list after a rescan, with the conflicts that just arrived.
struct ConflictArrival {
  ConflictList list;
  std::vector<ConflictInfo> fresh;
  bool operator==(const ConflictArrival&) const = default;
};

constexpr auto json_record(std::type_identity<ConflictArrival>) {
  return json::record<ConflictArrival>("ConflictArrival", json::field("list", &ConflictArrival::list),
                                       json::field("fresh", &ConflictArrival::fresh));
}

namespace conflicts {
// The record file's text: two-blank indentation, no line end after the
// closing brace.
std::string sidecar_text(const Sidecar& record);
// The record read from a record file's whole text; the reader's message on
// failure.
std::expected<Sidecar, std::string> read_sidecar(std::string_view text);
}  // namespace conflicts

}  // namespace zazuv
