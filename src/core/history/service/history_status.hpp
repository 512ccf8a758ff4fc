#pragma once
// The reply of `history_status`: whether the project has a history, where
// it lies, and what troubles it.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/record.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {

enum class HistoryLocation { project, device };

constexpr auto json_enum(std::type_identity<HistoryLocation>) {
  return json::enumeration<HistoryLocation>("HistoryLocation", "project", "device");
}

struct HistoryTrouble {
  // Writing versions is paused because of file synchronisation.
  struct SyncPaused {
    bool operator==(const SyncPaused&) const = default;
  };
  // The history folder could not be opened.
  struct FolderUnopenable {
    std::optional<std::string> folder;
    bool operator==(const FolderUnopenable&) const = default;
  };
  // The history store could not be read or written.
  struct Store {
    bool operator==(const Store&) const = default;
  };
  std::variant<SyncPaused, FolderUnopenable, Store> value;
  bool operator==(const HistoryTrouble&) const = default;
};

constexpr auto json_record(std::type_identity<HistoryTrouble::SyncPaused>) {
  return json::record<HistoryTrouble::SyncPaused>("HistoryTrouble::SyncPaused");
}
constexpr auto json_record(std::type_identity<HistoryTrouble::FolderUnopenable>) {
  using F = HistoryTrouble::FolderUnopenable;
  return json::record<F>("HistoryTrouble::FolderUnopenable", json::field("folder", &F::folder));
}
constexpr auto json_record(std::type_identity<HistoryTrouble::Store>) {
  return json::record<HistoryTrouble::Store>("HistoryTrouble::Store");
}
constexpr auto json_tagged(std::type_identity<HistoryTrouble>) {
  return json::tagged<HistoryTrouble>("HistoryTrouble", &HistoryTrouble::value, "sync_paused", "folder_unopenable",
                                      "store");
}

struct HistoryStatus {
  bool enabled = false;  // the project has an open history
  std::optional<HistoryLocation> location;
  std::optional<std::string> git_dir;
  bool pending = false;  // changes that no version records yet
  std::optional<Version> last;
  std::optional<std::string> error;  // the last error the history reported
  std::optional<HistoryTrouble> trouble;
  bool operator==(const HistoryStatus&) const = default;
};

// `trouble` is left out when there is none; the other absent values are null.
constexpr auto json_record(std::type_identity<HistoryStatus>) {
  using S = HistoryStatus;
  return json::record<S>("HistoryStatus", json::field("enabled", &S::enabled), json::field("location", &S::location),
                         json::field("git_dir", &S::git_dir), json::field("pending", &S::pending),
                         json::field("last", &S::last), json::field("error", &S::error),
                         json::field("trouble", &S::trouble).omit_absent());
}

}  // namespace zazuv
