#pragma once
// Writing versions: the index brought in line with the folder, one commit
// with the byte-exact message and its trailers, snapshot tags, and the
// documents a commit changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/records/version_kind.hpp"
#include "core/history/repo/git_error.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::history {

// A kept file is at most this large.
inline constexpr std::uint64_t kMaxKeptFile = 20'971'520;
inline constexpr std::size_t kMaxSkippedEntries = 128;
inline constexpr std::size_t kMaxSkippedPath = 512;
// The domain of the signature e-mail; .invalid is reserved and never routes.
inline constexpr std::string_view kSignatureDomain = "zazuv.invalid";

struct CommitRequest {
  VersionKind kind = VersionKind::checkpoint;
  std::optional<CheckpointReason> reason;
  std::optional<std::string> title;
  std::optional<std::string> device;
  std::optional<std::string> origin;
  stats::LocalTime time;
  bool always = false;
};

enum class SkipReason : std::uint8_t { over_size = 0, ignored = 1, not_regular = 2 };

struct SkippedEntry {
  std::string path;
  SkipReason reason = SkipReason::ignored;
  bool operator==(const SkippedEntry&) const = default;
};

struct SkippedPaths {
  std::vector<SkippedEntry> entries;  // sorted by path, then reason
  std::optional<std::string> summary_folder;
};

struct CommitMade {
  std::string commit;
  std::string tree;
  SkippedPaths skipped;
};
// None: nothing changed.
using CommitOutcome = std::optional<CommitMade>;

// A file just written with exactly the bytes of a blob the repository holds.
struct WrittenBlob {
  std::string path;
  std::string blob;
  std::uint64_t size = 0;
};

// Puts each written file in the index under the id it is known to have,
// with the stat data of the file as written, as `git checkout` does, so
// that the next version need not read and hash it again. A file is left to
// the staging pass where the index does not already hold it as a plain
// file, where a filter would change its bytes on their way into the
// history, or where the file on disk is no longer the one written. The
// number of files staged here.
GitResult<std::size_t> stage_written_blobs(GitHistory& h, const std::vector<WrittenBlob>& files);
// Brings the index in line with the folder and commits it. With a journal,
// a commit after one that compared with the same journal looks only at the
// paths it reports, when it reports having missed nothing.
// After the git library refused to walk the working folder for its nesting
// (it enters folders 99 levels deep, no deeper): finds the folders nested
// deeper than that which it would have to enter, leaves each out of every
// later comparison with a warning naming it, and drops what the index holds
// below them. Answers how many folders it newly left out; none means the
// refusal has another cause.
GitResult<std::size_t> set_aside_deep_folders(GitHistory& h, git_index* index);
bool nesting_too_deep(const GitError& e);
// Whether staging failed on the read of a file: mostly one replaced while
// the library read it (another program saved it then), whose size no longer
// agreed with what the library looked at first. Staging again reads it
// whole; a read that fails for good fails again.
bool changed_while_read(const GitError& e);

// Whether a file the library was about to read was no longer there: moved or
// removed by another program since the folder was looked at.
bool gone_while_read(const GitError& e);

GitResult<CommitOutcome> stage_and_commit(GitHistory& h, const CommitRequest& request,
                                         const std::shared_ptr<ChangeJournal>& journal);
void note_skipped(SkippedPaths& skipped, std::string_view path, SkipReason reason);
GitResult<std::vector<std::string>> changed_doc_ids(GitHistory& h, const std::optional<std::string>& previous_tree,
                                                    const std::string& tree);
GitResult<std::string> tag_snapshot(GitHistory& h, const std::string& commit, const std::optional<std::string>& title,
                                    const stats::LocalTime& time, const std::optional<std::string>& device);

// Every run of white space one blank, none at either end.
std::string collapse_white_space(std::string_view text);
std::string commit_subject(VersionKind kind, std::optional<CheckpointReason> reason,
                           const std::optional<std::string>& title);
std::string commit_message(const CommitRequest& request, Counts manuscript);
// "%Y-%m-%d-%H%M" of the local reading.
std::string tag_stamp(const stats::LocalTime& time);

}  // namespace zazuv::history
