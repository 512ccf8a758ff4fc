#pragma once
// Reading versions back: commit details with their trailers, the documents
// of a version by their front-matter ids, blobs, and the small questions
// about the repository. Every answer that cannot change is cached on the
// GitHistory for as long as the project is open.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "core/project/records/version.hpp"
#include "core/history/repo/git_error.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/history/git/internal_path.hpp"

namespace zazuv {
struct BinderIndex;
}

namespace zazuv::history {

inline constexpr std::string_view kThatVersion = "that version";

// None when HEAD cannot be read (also for an empty history).
std::optional<std::string> head_commit_id(GitHistory& h);
GitResult<std::string> commit_tree_id(GitHistory& h, const std::string& commit);
bool commit_exists(GitHistory& h, const std::string& commit);
// From HEAD back along first parents, newest first.
GitResult<std::vector<std::string>> first_parent_chain(GitHistory& h);
// Anything in the working folder (untracked files included) that the newest
// version does not hold, ignored entries aside.
GitResult<bool> has_uncommitted_changes(GitHistory& h);

GitResult<VersionDetails> read_version_cached(GitHistory& h, const std::string& commit);
// The record the interface lists, its delta against the first parent.
GitResult<Version> version_record(GitHistory& h, const std::string& commit);
Version record_of(const VersionDetails& d, const std::optional<VersionDetails>& parent);

// Words and characters of the documents under "manuscript/".
GitResult<Counts> manuscript_counts(GitHistory& h, const std::string& tree);
GitResult<std::string> read_blob_text(GitHistory& h, const std::string& blob);
// The bytes of many blobs, read side by side, each thread on a repository
// of its own (one repository serves one thread at a time). An entry is
// empty where its blob was not read here; the caller reads it with
// read_blob_text, which reports any failure.
std::vector<std::optional<std::string>> read_blobs_side_by_side(const GitHistory& h,
                                                                const std::vector<std::string>& blobs);
GitResult<DocSummary> blob_doc_summary(GitHistory& h, const std::string& blob);
// Keeps the summaries of blobs whose text is at hand (blob id, its exact
// bytes), so that no later question reads and parses them again.
void remember_doc_summaries(GitHistory& h, const std::vector<std::pair<std::string, std::string_view>>& blobs);
GitResult<std::vector<TreeDoc>> version_docs(GitHistory& h, const std::string& tree);
// The same, with the tree's manuscript counts, kept for the last few trees.
GitResult<std::shared_ptr<const TreeDocs>> tree_docs(GitHistory& h, const std::string& tree);
GitResult<void> index_tree_docs(GitHistory& h, const std::string& tree, const std::string& prefix,
                                std::vector<TreeDoc>& out);
// Every blob of the tree, in pre-order.
GitResult<std::vector<TreeBlob>> list_tree_blobs(GitHistory& h, const std::string& tree);
// Whether the newest version holds exactly these bytes as a plain file at
// the path; false when there is no version or it holds none there.
GitResult<bool> head_holds(GitHistory& h, std::string_view path, std::string_view bytes);
// The blob of the plain file the newest version holds at the path, its size
// read from the object's header alone; none when there is no version or it
// holds no plain file there.
struct HeadBlob {
  std::string id;
  std::uint64_t size = 0;
};
GitResult<std::optional<HeadBlob>> head_blob(GitHistory& h, std::string_view path);
GitResult<std::optional<TreeDoc>> find_doc_in_version(GitHistory& h, const std::string& tree, std::string_view id,
                                                      const std::optional<std::string>& expected_path);

// The key: value lines of the message's last paragraph.
std::map<std::string, std::string> parse_trailers(std::string_view message);
// The commit id of a version id text: exactly 40 hexadecimal digits, lower-
// cased; anything else is NotFound "that version".
Result<std::string> parse_version_id(std::string_view text);
// Warns "history store: {label}" and answers the one history failure, at
// the history's folder, or at the lock file the library met when it names
// one: a writer can then see which file is in the way.
CoreError history_error(const GitError& e, const GitHistory& git);
// The error of a history that is off.
CoreError history_unavailable();

// The document ids in binder order, then the other documents of the index.
std::vector<std::string> doc_order(const BinderIndex& index);
// The git blob id of the bytes, as 40 hexadecimal digits.
std::string blob_id_of(std::string_view bytes);
// The same id of bytes met in pieces, for a file never held whole: `size`,
// the number of bytes to come, heads the hashed text as it heads a blob.
class BlobIdStream {
 public:
  explicit BlobIdStream(std::uint64_t size);
  ~BlobIdStream();
  BlobIdStream(const BlobIdStream&) = delete;
  BlobIdStream& operator=(const BlobIdStream&) = delete;
  void add(std::string_view piece);
  // The id in hexadecimal; empty when the hashing failed.
  std::string finish();

 private:
  struct Digest;
  std::unique_ptr<Digest> digest_;
};
// True when no bytes are given; false when the map has no entry for the
// path; else whether the bytes are the blob the map names.
bool same_blob_on_disk(const std::unordered_map<std::string, std::string>& blobs, std::string_view path,
                       const std::optional<std::string>& bytes);

}  // namespace zazuv::history
