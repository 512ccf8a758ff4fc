#pragma once
// What the project store asks of the history side of the handle. The history
// service lives in its own library, which links the git library: it installs
// its operations on the handle when it opens the project's history
// (history::open_history). Until then, and for good when the history is
// off, a checkpoint or a commit records nothing and gives no version.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.hpp"
#include "core/project/records/version.hpp"

namespace zazuv {
struct ProjectFiles;
struct ProjectHandle;
}

namespace zazuv::history {

// The set of paths the newest version holds; none when there is no history.
using HeldPaths = std::optional<std::unordered_set<std::string>>;

// How a file on disk stands to the newest version's file at its path.
enum class HeadMatch : std::uint8_t {
  same,     // a regular file with exactly the version's bytes
  differs,  // other bytes, not a regular file, or not in the version
  gone,     // nothing at the path any more
};

// The operations the history service installs; each is called with the
// history lock held.
struct HistoryHooks {
  Result<std::optional<Version>> (*checkpoint)(ProjectHandle& handle, CheckpointReason reason, bool always) = nullptr;
  Result<std::optional<Version>> (*commit_kind)(ProjectHandle& handle, VersionKind kind,
                                                std::optional<std::string> title,
                                                std::optional<std::string> origin) = nullptr;
  Result<HeldPaths> (*head_tree_paths)(ProjectHandle& handle) = nullptr;
  // Takes the history lock itself.
  void (*close_checkpoint)(ProjectHandle& handle) = nullptr;
  // Whether the newest version holds exactly these bytes at the path; takes
  // no store lock.
  Result<bool> (*head_has_text)(ProjectHandle& handle, std::string_view path, std::string_view bytes) = nullptr;
  // head_holds_file below; takes no store lock.
  Result<HeadMatch> (*head_holds_file)(ProjectHandle& handle, const ProjectFiles& files,
                                       std::string_view path) = nullptr;
};

void set_device(ProjectHandle& handle, std::string device);
std::optional<std::string> device(ProjectHandle& handle);
// A checkpoint with the reason `close` when the history is open; failures
// are only warned.
void close_checkpoint(ProjectHandle& handle);
// Taken before the store lock, for the whole of a change that the history
// records as one step.
std::unique_lock<std::mutex> lock_history(ProjectHandle& handle);

// The calls below expect the history lock held.

// A checkpoint of the folder as it is (pending statistics written first),
// when the history is open; nothing when nothing changed.
Result<std::optional<Version>> checkpoint_if_open(ProjectHandle& handle, CheckpointReason reason);
// The same, but a version is made even when nothing changed.
Result<std::optional<Version>> checkpoint_always_if_open(ProjectHandle& handle, CheckpointReason reason);
// A version of the kind with the title, when the history is open.
Result<std::optional<Version>> commit_kind_if_open(ProjectHandle& handle, VersionKind kind, std::string_view title);
// An `apply` version after a change succeeded, when the history is open: the
// title trimmed (blank: no title), the pending statistics written first.
Result<std::optional<Version>> commit_after_success(ProjectHandle& handle, std::optional<std::string_view> origin,
                                                    std::string_view title);
// The paths of every file in the tree HEAD names (empty for a history with
// no version yet); none when the project has no open history.
Result<HeldPaths> head_tree_paths(ProjectHandle& handle);
// Whether the newest version holds exactly these bytes at the path; false
// when there is no history or no version. May be called with the store
// lock held.
Result<bool> head_has_text(ProjectHandle& handle, std::string_view path, std::string_view bytes);
// How the file now at the path stands to the newest version's: compared by
// size first, then by the blob id of its bytes read in pieces, so a large
// file is never held whole. Anything but a regular file differs unread (a
// pipe is never opened for reading). `differs` when there is no history or
// no version. For a caller holding the store lock, with its files.
Result<HeadMatch> head_holds_file(ProjectHandle& handle, const ProjectFiles& files, std::string_view path);

}  // namespace zazuv::history
