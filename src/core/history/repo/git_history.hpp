#pragma once
// The open history of one project: its repository, where it lives, and the
// caches that keep reading versions cheap. Used only under the history lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fs/file_access.hpp"
#include "core/project/records/version_kind.hpp"
#include "core/stats/local_time.hpp"
#include "core/text/counts.hpp"

struct git_repository;
struct git_index;

namespace zazuv::history {

struct RepoFree {
  void operator()(git_repository* repo) const;
};
using RepoPtr = std::unique_ptr<git_repository, RepoFree>;

// What one commit says.
struct VersionDetails {
  std::string id;
  std::optional<std::string> parent;
  std::string tree;
  VersionKind kind = VersionKind::checkpoint;
  std::optional<CheckpointReason> reason;
  std::optional<std::string> title;
  std::optional<std::string> device;
  std::optional<std::string> origin;
  std::string at;
  std::uint32_t words = 0;
  std::uint32_t chars = 0;
  std::uint32_t files = 0;
  stats::LocalTime time;
};

// What one Markdown blob holds.
struct DocSummary {
  std::string hash;  // empty when the blob is not a readable document
  std::optional<std::string> id;
  std::optional<std::string> title;
  Counts counts;
};

struct TreeItem {
  std::string name;
  std::string oid;
};

// One tree as the document index sees it.
struct TreeLevel {
  std::vector<TreeItem> markdown;        // names ending in ".md"
  std::vector<TreeItem> other_markdown;  // ".MD", ".markdown" and the like
  std::vector<TreeItem> folders;         // names not beginning with "."
};

struct TreeDoc {
  std::string id;
  std::string path;
  std::string blob;
};

struct TreeBlob {
  std::string path;
  std::string blob;
  bool regular = true;  // a plain or executable file, not a link
};

// The documents of one tree met at one path, those of its folders below
// it included, and the words and characters of those under "manuscript/":
// a tree never changes, so this is worked out once for each path it is met
// at, and a new tree shares the nodes of every folder that did not change.
struct DocsNode {
  std::string prefix;        // the path it was met at: "" or ending in "/"
  std::vector<TreeDoc> own;  // this level's documents, in walk order
  std::vector<std::shared_ptr<const DocsNode>> folders;
  Counts manuscript;
  std::size_t count = 0;  // own and below
};

// The documents of one tree in walk order, and the words and characters of
// those under "manuscript/".
struct TreeDocs {
  std::vector<const TreeDoc*> docs;  // into the nodes below root
  Counts manuscript;
  std::shared_ptr<const DocsNode> root;
  // The same documents by id, those of one id in walk order; made when
  // first asked for, under the history lock.
  mutable std::vector<const TreeDoc*> by_id;
  mutable bool sorted = false;
};

// The stat fields that tell a file written or replaced since.
struct FileStamp {
  bool exists = false;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_s = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_s = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Left by the last commit: its comparison began with a take of this
// journal and left the index in line with the folder, and the index and the
// files that steer the comparison (the excludes, the attributes, the
// configuration, the files the configuration names for them, and every
// ignore or attribute file the index holds, through any link) stood as
// stamped once it was written.
struct FolderBaseline {
  std::shared_ptr<ChangeJournal> journal;
  std::vector<std::filesystem::path> steering;
  std::vector<FileStamp> stamps;
  // The files with more than one name: a write through another name (from
  // outside the folder, say) tells the watcher nothing of these, so each
  // comparison looks at them. With their device and inode numbers.
  std::vector<std::string> linked;
  std::set<std::pair<std::uint64_t, std::uint64_t>> linked_inodes;
};

struct GitHistory {
  std::filesystem::path project;
  std::filesystem::path git_dir;
  FileAccessPtr fs;
  std::unordered_map<std::string, VersionDetails> versions;
  std::unordered_map<std::string, std::shared_ptr<const TreeLevel>> trees;
  std::unordered_map<std::string, DocSummary> docs;
  // The last few trees' documents (a checkpoint asks for the one it made and
  // the one before it).
  std::vector<std::pair<std::string, std::shared_ptr<const TreeDocs>>> tree_docs;
  // By tree id followed by the path the tree was met at.
  std::unordered_map<std::string, std::shared_ptr<const DocsNode>> doc_nodes;
  std::unordered_set<std::string> warned;
  // None until a commit has compared the whole folder with a journal at hand.
  std::optional<FolderBaseline> baseline;
  // Folders nested deeper than the git library walks, left out of the
  // comparison by a rule of the repository's (held for as long as it is
  // open) and warned about once.
  std::set<std::string> too_deep;
  RepoPtr repo;
  bool per_device = false;
  bool redact = false;
};

}  // namespace zazuv::history
