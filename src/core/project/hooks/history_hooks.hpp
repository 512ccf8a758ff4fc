#pragma once
// What the project store asks of the history side of the handle. The history
// itself is not opened yet: the device id is kept, the history lock is the
// handle's own, and with no open history a checkpoint or a commit records
// nothing and gives no version.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.hpp"
#include "core/history/records/version.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::history {

void set_device(ProjectHandle& handle, std::string device);
// A checkpoint with the reason `close` when the history is open.
void close_checkpoint(ProjectHandle& handle);
// Taken before the store lock, for the whole of a change that the history
// records as one step.
std::unique_lock<std::mutex> lock_history(ProjectHandle& handle);
// A checkpoint of the folder as it is, when the history is open.
Result<std::optional<Version>> checkpoint_if_open(ProjectHandle& handle, CheckpointReason reason);
// One version of the given kind and title after a change succeeded, when the
// history is open.
Result<std::optional<Version>> commit_after_success(ProjectHandle& handle, std::string_view kind,
                                                    std::string_view title);

// The paths of every file in the tree of the commit HEAD names. Asked only
// right after a checkpoint gave a version, which needs an open history.
Result<std::unordered_set<std::string>> head_tree_paths(ProjectHandle& handle);

}  // namespace zazuv::history
