#include "core/history/repo/commit_writer.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "core/history/repo/git_ptr.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::history {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> collapsed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string c = collapse_white_space(*text);
  if (c.empty()) return std::nullopt;
  return c;
}

std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool folder_contains(std::string_view folder, std::string_view inner) {
  if (folder.empty()) return true;
  return inner == folder || (inner.starts_with(folder) && inner.size() > folder.size() && inner[folder.size()] == '/');
}

GitResult<SignaturePtr> signature(const std::optional<std::string>& device, const stats::LocalTime& time) {
  const std::string email = fmt::format("{}@{}", device ? *device : std::string("unknown"), kSignatureDomain);
  git_signature* sig = nullptr;
  GIT_TRY(git_signature_new(&sig, "zazuv", email.c_str(), static_cast<git_time_t>(time.seconds), time.offset / 60));
  return SignaturePtr(sig);
}

std::optional<std::string> delta_path(const git_diff_delta* d) {
  const char* p = d->new_file.path ? d->new_file.path : d->old_file.path;
  if (!p) return std::nullopt;
  std::string s = p;
  if (s.empty()) return std::nullopt;
  return s;
}

bool is_regular_mode(std::uint32_t mode) { return mode == 0100644 || mode == 0100664 || mode == 0100755; }

bool conflicted(git_index* index, const char* path) {
  for (int stage = 1; stage <= 3; ++stage) {
    if (git_index_get_bypath(index, path, stage) != nullptr) return true;
  }
  return false;
}

// True when writing the file into the history would pass its bytes through
// a filter (an attribute's eol, ident or filter driver), so that its blob
// may differ from the bytes on disk.
GitResult<bool> filtered_on_the_way_in(git_repository* repo, const std::string& path) {
  git_filter_list* filters = nullptr;
  GIT_TRY(git_filter_list_load(&filters, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_DEFAULT));
  if (!filters) return false;
  git_filter_list_free(filters);
  return true;
}

constexpr std::size_t kFilterAsksPerThread = 64;
constexpr std::size_t kFilterThreads = 4;

// Whether writing each path into the history passes its bytes through a
// filter, as the attributes stand now; none where that was not learnt (a
// few paths are left to the caller). Each question costs a few stat calls
// of the attribute files, one for every folder above the path: many are
// asked side by side, each thread on a repository of its own.
std::vector<std::optional<bool>> filters_side_by_side(const GitHistory& h, const std::vector<std::string>& paths) {
  std::vector<std::optional<bool>> out(paths.size());
  const std::size_t threads = parallel::threads_for(paths.size(), kFilterAsksPerThread, kFilterThreads);
  const char* ours = git_repository_workdir(h.repo.get());
  if (threads < 2 || !ours) return out;
  const std::string workdir = ours;
  parallel::for_each_index(threads, threads, [&](std::size_t t) {
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, h.git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return;
    const RepoPtr repo(raw);
    const char* theirs = git_repository_workdir(raw);
    if (!theirs || workdir != theirs) return;
    for (std::size_t i = t; i < paths.size(); i += threads) {
      if (auto filtered = filtered_on_the_way_in(raw, paths[i])) out[i] = *filtered;
    }
  });
  return out;
}

// The entry staging would make for this file: the same fields the library
// takes from lstat when it adds a path, its mode made canonical.
git_index_entry entry_from_stat(const struct stat& st, const char* path, const git_oid& id, bool nanoseconds) {
  git_index_entry e{};
  e.ctime.seconds = static_cast<std::int32_t>(st.st_ctime);
  e.mtime.seconds = static_cast<std::int32_t>(st.st_mtime);
  if (nanoseconds) {
    e.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    e.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  }
  e.dev = static_cast<std::uint32_t>(st.st_rdev);
  e.ino = static_cast<std::uint32_t>(st.st_ino);
  e.mode = (st.st_mode & 0100) != 0 ? 0100755 : 0100644;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.file_size = static_cast<std::uint32_t>(st.st_size);
  e.id = id;
  e.path = path;
  return e;
}

// Past this many changed paths the whole folder is compared instead.
constexpr std::size_t kMaxJournalPaths = 4096;

bool steers_comparison(std::string_view name) {
  return name == ".git" || name == ".gitignore" || name == ".gitattributes";
}

bool is_rule_file(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == ".gitignore" || name == ".gitattributes";
}

// The library's walk of the working folder enters folders this many names
// deep and fails on a deeper one ("directory nesting too deep").
constexpr std::size_t kMaxWalkedDepth = 99;

// The journal's paths below the working folder, as the comparison's list of
// paths; none when the list cannot stand for the whole folder: a path at or
// outside the folder's top, one that is not UTF-8, a nested repository, a
// file of ignore rules or attributes (they change what other paths mean),
// or too many paths. The repository's own folder, when it lies inside, is
// left out: the comparison never looks there, and its files that matter are
// stamped.
std::optional<std::vector<std::string>> journal_paths(const GitHistory& h, const WatchedChanges& changes) {
  if (!changes.complete || changes.paths.size() > kMaxJournalPaths) return std::nullopt;
  std::string root = h.project.native();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  root += '/';
  // Both as the library spells them, which may differ from the project's
  // own spelling of its folder by a resolved link.
  std::string own;
  const char* workdir = git_repository_workdir(h.repo.get());
  const char* git_dir = git_repository_path(h.repo.get());
  if (workdir && git_dir && std::string_view(git_dir).starts_with(workdir)) {
    own = std::string(git_dir).substr(std::string_view(workdir).size());
    while (own.ends_with('/')) own.pop_back();
  }
  std::vector<std::string> out;
  out.reserve(changes.paths.size());
  for (const std::filesystem::path& p : changes.paths) {
    const std::string& abs = p.native();
    if (!abs.starts_with(root) || abs.size() == root.size()) return std::nullopt;
    std::string rel = abs.substr(root.size());
    if (!own.empty() && (rel == own || (rel.starts_with(own) && rel[own.size()] == '/'))) continue;
    if (!unicode::is_valid_utf8(rel)) return std::nullopt;
    // A path as deep as the walk goes, or deeper, is for the whole
    // comparison, which leaves out what it cannot walk.
    if (static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')) >= kMaxWalkedDepth) return std::nullopt;
    for (std::size_t at = 0; at <= rel.size();) {
      const std::size_t end = std::min(rel.find('/', at), rel.size());
      const std::string_view name = std::string_view(rel).substr(at, end - at);
      if (name.empty() || name == "." || name == ".." || steers_comparison(name)) return std::nullopt;
      at = end + 1;
    }
    out.push_back(std::move(rel));
  }
  return out;
}

// Through any link: what counts is the file that is read.
FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return FileStamp{true,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::vector<FileStamp> stamps_of(const std::vector<std::filesystem::path>& files) {
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const std::filesystem::path& f : files) out.push_back(stamp_of(f));
  return out;
}

// The index, and the files that change what the comparison finds: the
// repository's excludes, attributes and configuration, the excludes and
// attributes files the configuration names, and the ignore and attribute
// files the index holds. These last may be links, or have other names, so a
// change to them need not reach the watcher under their own name.
std::vector<std::filesystem::path> steering_files(const GitHistory& h, git_index* index) {
  const char* index_path = git_index_path(index);
  std::vector<std::filesystem::path> out{index_path ? std::filesystem::path(index_path) : std::filesystem::path(),
                                         h.git_dir / "info/exclude", h.git_dir / "info/attributes",
                                         h.git_dir / "config"};
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, h.repo.get()) == 0) {
    for (const char* key : {"core.excludesFile", "core.attributesFile"}) {
      git_buf named = GIT_BUF_INIT;
      if (git_config_get_path(&named, raw, key) == 0 && named.size > 0) {
        std::filesystem::path file(std::string(named.ptr, named.size));
        out.push_back(file.is_absolute() ? file : h.project / file);
      }
      git_buf_dispose(&named);
    }
    git_config_free(raw);
  }
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (is_rule_file(e->path)) out.push_back(h.project / e->path);
  }
  return out;
}

struct LinkedFiles {
  std::vector<std::string> paths;
  std::set<std::pair<std::uint64_t, std::uint64_t>> inodes;
};

// The device and inode numbers of a file with more than one name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> linked_inode(const GitHistory& h, const std::string& path) {
  struct stat st {};
  if (::lstat((h.project / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Of the paths given, the files with more than one name.
LinkedFiles linked_among(const GitHistory& h, const std::vector<std::string>& paths) {
  LinkedFiles out;
  for (const std::string& p : paths) {
    if (auto inode = linked_inode(h, p)) {
      out.paths.push_back(p);
      out.inodes.insert(*inode);
    }
  }
  return out;
}

// A file with another name the last commit did not know of (a link made
// since): that name may be anywhere, so its writes may reach nothing watched.
bool unknown_link_among(const GitHistory& h, const std::vector<std::string>& paths, const FolderBaseline& before) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
    const auto inode = linked_inode(h, p);
    return inode && !before.linked_inodes.contains(*inode);
  });
}

// An ignore rule matching exactly this folder below the top.
std::string folder_rule(std::string_view rel) {
  std::string rule = "/";
  for (char c : rel) {
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') rule += '\\';
    rule += c;
  }
  rule += '/';
  return rule;
}

// Walks the working folder as far as the library walks it, as the library
// does (ignored folders, nested repositories and links not entered), and
// gathers the folders one level too deep for it.
void gather_too_deep(git_repository* repo, const std::filesystem::path& top, std::vector<std::string>& out) {
  struct Frame {
    std::string rel;
    std::size_t depth;
  };
  std::vector<Frame> stack{{std::string(), 0}};
  while (!stack.empty()) {
    const Frame f = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir((f.rel.empty() ? top : top / f.rel).c_str());
    if (d == nullptr) continue;
    const int dfd = ::dirfd(d);
    while (const struct dirent* de = ::readdir(d)) {
      const std::string_view name(de->d_name);
      if (name == "." || name == ".." || name == ".git") continue;
      bool dir = de->d_type == DT_DIR;
      if (de->d_type == DT_UNKNOWN) {
        struct stat st {};
        dir = ::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!dir) continue;
      std::string rel = f.rel.empty() ? std::string(name) : f.rel + "/" + std::string(name);
      int ignored = 0;
      if (git_ignore_path_is_ignored(&ignored, repo, (rel + "/").c_str()) == 0 && ignored) continue;
      struct stat inner {};
      if (::fstatat(dfd, (std::string(name) + "/.git").c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (f.depth + 1 > kMaxWalkedDepth) {
        out.push_back(std::move(rel));
      } else {
        stack.push_back(Frame{std::move(rel), f.depth + 1});
      }
    }
    ::closedir(d);
  }
}

// How often the folder, or one file of it, is read again while another
// program moves or saves what is being read. Each try is a few system
// calls; a file that keeps changing under all of them is left to the
// staging's own next try.
constexpr int kReadTries = 8;

bool read_raced(const GitError& e) { return gone_while_read(e) || changed_while_read(e); }

// Nothing at the path, nor a folder above it, any more.
bool gone_from_folder(const GitHistory& h, const std::string& path) {
  struct stat st {};
  return ::lstat((h.project / path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Adds the file at the path to the index as the folder holds it now: read
// again when it was replaced while read, and staged as gone when it went
// before it could be read.
GitResult<void> add_as_it_is_now(const GitHistory& h, git_index* index, const std::string& path) {
  for (int tries = 1;; ++tries) {
    const int rc = git_index_add_bypath(index, path.c_str());
    if (rc >= 0) return {};
    GitError failed = last_git_error(rc);
    if (gone_while_read(failed) && gone_from_folder(h, path)) {
      GIT_TRY(git_index_remove_bypath(index, path.c_str()));
      return {};
    }
    if (!read_raced(failed) || tries == kReadTries) return std::unexpected(failed);
  }
}

// Stages what differs between the index and the working folder, untracked
// files included, in one comparison: an entry the library finds no newer
// than its stat fields is trusted, and one no older than the index file is
// read and hashed again, as git does. With a list of paths, only those (a
// folder with all below it) are looked at, each exactly as the whole
// comparison would. Returns the number of paths staged or unstaged.
GitResult<std::size_t> stage_pass(GitHistory& h, git_index* index, SkippedPaths& skipped,
                                  std::vector<std::string>& over_size, std::vector<std::string>& unreadable_names,
                                  const std::optional<std::vector<std::string>>& only) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
               GIT_DIFF_INCLUDE_IGNORED;
  std::vector<char*> listed;
  if (only) {
    if (only->empty()) return 0;
    // Taken as they are, not as patterns.
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    for (const std::string& p : *only) listed.push_back(const_cast<char*>(p.c_str()));
    opts.pathspec.strings = listed.data();
    opts.pathspec.count = listed.size();
  }
  git_diff* d = nullptr;
  errno = 0;
  int rc = git_diff_index_to_workdir(&d, h.repo.get(), index, &opts);
  // A file the comparison had to read went or was replaced between its
  // listing and its read (another program moved or saved it): compared
  // again, the folder holds it as it is now.
  for (int tries = 1; rc < 0 && tries < kReadTries && read_raced(last_git_error(rc)); ++tries) {
    errno = 0;
    rc = git_diff_index_to_workdir(&d, h.repo.get(), index, &opts);
  }
  if (rc < 0) {
    GitError failed = last_git_error(rc);
    if (!nesting_too_deep(failed) || TRY(set_aside_deep_folders(h, index)) == 0) return std::unexpected(failed);
    GIT_TRY(git_diff_index_to_workdir(&d, h.repo.get(), index, &opts));
  }
  DiffPtr diff(d);
  const std::size_t n = git_diff_num_deltas(d);
  std::size_t staged = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    std::optional<std::string> path = delta_path(delta);
    if (!path) return std::unexpected(git_error_text("staging delta without a path"));
    // A new file whose name is not UTF-8 (unpacked from an old archive, say)
    // is not taken in: failing the commit for it would stop every
    // checkpoint, the one at close included, until it is renamed. One the
    // index holds already is kept up to date like any other.
    if (delta->status == GIT_DELTA_UNTRACKED && !unicode::is_valid_utf8(*path)) {
      if (std::find(unreadable_names.begin(), unreadable_names.end(), *path) == unreadable_names.end())
        unreadable_names.push_back(*path);
      continue;
    }
    if (delta->status == GIT_DELTA_IGNORED) {
      note_skipped(skipped, *path, SkipReason::ignored);
      continue;
    }
    // A folder reported whole (a nested repository) cannot be staged by path.
    if (path->ends_with('/')) {
      note_skipped(skipped, *path, SkipReason::not_regular);
      continue;
    }
    auto info = h.fs->entry_info(h.project / *path);
    if (info && *info && (*info)->size > kMaxKeptFile) {
      note_skipped(skipped, *path, SkipReason::over_size);
      if (std::find(over_size.begin(), over_size.end(), *path) == over_size.end()) over_size.push_back(*path);
      continue;
    }
    // What the folder holds now is staged: another program may have moved
    // a file in or out since the comparison looked. A file that came back
    // to a path listed as gone is staged as new, and one that went before
    // it was read is staged as gone.
    const bool there = delta->status != GIT_DELTA_DELETED || (info && *info && (*info)->is_file);
    if (there) {
      TRY(add_as_it_is_now(h, index, *path));
    } else {
      GIT_TRY(git_index_remove_bypath(index, path->c_str()));
    }
    ++staged;
  }
  return staged;
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

std::string commit_subject(VersionKind kind, std::optional<CheckpointReason> reason,
                           const std::optional<std::string>& title) {
  const std::optional<std::string> t = collapsed_or_none(title);
  auto titled = [&](std::string_view bare) { return t ? fmt::format("{}: {}", bare, *t) : std::string(bare); };
  switch (kind) {
    case VersionKind::checkpoint:
      return fmt::format("Checkpoint ({})", reason ? reason_text(*reason) : std::string_view());
    case VersionKind::snapshot: return titled("Snapshot");
    case VersionKind::restore: return titled("Restore");
    case VersionKind::replace: return titled("Replace");
    case VersionKind::resolve: return "Resolve a sync conflict";
    case VersionKind::apply: return titled("Apply");
  }
  return "Checkpoint ()";
}

std::string commit_message(const CommitRequest& r, Counts manuscript) {
  std::string m = commit_subject(r.kind, r.reason, r.title);
  m += "\n\n";
  m += fmt::format("{}: {}\n", trailer::kKind, kind_text(r.kind));
  if (r.reason) m += fmt::format("{}: {}\n", trailer::kReason, reason_text(*r.reason));
  if (r.device) m += fmt::format("{}: {}\n", trailer::kDevice, collapse_white_space(*r.device));
  m += fmt::format("{}: {}\n{}: {}\n", trailer::kWords, manuscript.words, trailer::kChars, manuscript.chars);
  if (auto t = collapsed_or_none(r.title)) m += fmt::format("{}: {}\n", trailer::kTitle, *t);
  if (auto o = collapsed_or_none(r.origin)) m += fmt::format("{}: {}\n", trailer::kOrigin, *o);
  return m;
}

std::string tag_stamp(const stats::LocalTime& time) {
  const stats::CivilTime c = stats::civil_of(time);
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

void note_skipped(SkippedPaths& skipped, std::string_view raw, SkipReason reason) {
  std::string_view path = raw;
  if (path.ends_with('/')) path.remove_suffix(1);
  SkippedEntry entry{std::string(path), reason};
  auto less = [](const SkippedEntry& a, const SkippedEntry& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.reason < b.reason;
  };
  auto at = std::lower_bound(skipped.entries.begin(), skipped.entries.end(), entry, less);
  if (at != skipped.entries.end() && *at == entry) return;
  if (skipped.entries.size() < kMaxSkippedEntries && path.size() <= kMaxSkippedPath) {
    skipped.entries.insert(at, std::move(entry));
    return;
  }
  std::string folder = parent_folder(path);
  if (skipped.summary_folder) {
    const std::string& summary = *skipped.summary_folder;
    while (!(folder == summary || folder_contains(folder, summary))) folder = parent_folder(folder);
  }
  while (folder.size() > kMaxSkippedPath) folder = parent_folder(folder);
  skipped.summary_folder = std::move(folder);
}

bool nesting_too_deep(const GitError& e) {
  return e.klass == GIT_ERROR_REPOSITORY && e.text.starts_with("directory nesting too deep");
}

bool changed_while_read(const GitError& e) {
  return e.klass == GIT_ERROR_OS &&
         (e.text.starts_with("failed to read file into stream") || e.text.starts_with("error reading file for hashing"));
}

bool gone_while_read(const GitError& e) {
  // The library answers NotFound for a file it could not look at, but only
  // the generic code for one it could not open to write its blob.
  return e.klass == GIT_ERROR_OS && (e.code == kGitNotFound || e.os_code == ENOENT || e.os_code == ENOTDIR);
}

GitResult<std::size_t> set_aside_deep_folders(GitHistory& h, git_index* index) {
  std::vector<std::string> found;
  gather_too_deep(h.repo.get(), h.project, found);
  std::sort(found.begin(), found.end());
  std::size_t added = 0;
  for (const std::string& rel : found) {
    // A name with a line break cannot be put in a rule.
    if (h.too_deep.contains(rel) || rel.find('\n') != std::string::npos) continue;
    GIT_TRY(git_ignore_add_rule(h.repo.get(), folder_rule(rel).c_str()));
    // What the index holds below it would take the walk in all the same.
    GIT_TRY(git_index_remove_directory(index, rel.c_str(), 0));
    h.too_deep.insert(rel);
    ++added;
    util::warn(fmt::format("{} is nested too deep: not kept in history",
                           h.redact ? project::flat_path_key(rel) : unicode::lossy_utf8(rel)));
  }
  return added;
}

GitResult<std::size_t> stage_written_blobs(GitHistory& h, const std::vector<WrittenBlob>& files) {
  if (files.empty()) return 0;
  git_index* raw_index = nullptr;
  GIT_TRY(git_repository_index(&raw_index, h.repo.get()));
  IndexPtr index(raw_index);
  GIT_TRY(git_index_read(raw_index, false));
  // Where the index folds case or distrusts modes and links, staging merges
  // the mode it finds with the one the index held: that is left to staging.
  constexpr int kMergedModes =
      GIT_INDEX_CAPABILITY_IGNORE_CASE | GIT_INDEX_CAPABILITY_NO_FILEMODE | GIT_INDEX_CAPABILITY_NO_SYMLINKS;
  if ((git_index_caps(raw_index) & kMergedModes) != 0) return 0;
  const char* workdir = git_repository_workdir(h.repo.get());
  if (!workdir) return 0;
  const bool nanoseconds = (git_libgit2_features() & GIT_FEATURE_NSEC) != 0;
  std::vector<std::string> paths;
  for (const WrittenBlob& file : files) paths.push_back(file.path);
  const std::vector<std::optional<bool>> filtered = filters_side_by_side(h, paths);
  std::size_t staged = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const WrittenBlob& file = files[i];
    git_oid id;
    if (file.size > kMaxKeptFile || !oid_from_hex(file.blob, id)) continue;
    const git_index_entry* held = git_index_get_bypath(raw_index, file.path.c_str(), 0);
    if (!held || !is_regular_mode(held->mode) || conflicted(raw_index, file.path.c_str())) continue;
    if (filtered[i] ? *filtered[i] : TRY(filtered_on_the_way_in(h.repo.get(), file.path))) continue;
    struct stat st {};
    if (::lstat((std::string(workdir) + file.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) != file.size) continue;
    const git_index_entry entry = entry_from_stat(st, file.path.c_str(), id, nanoseconds);
    GIT_TRY(git_index_add(raw_index, &entry));
    ++staged;
  }
  // Written now, the index is no older than the files it was just told
  // about, so the staging pass trusts their times instead of hashing them.
  if (staged > 0) GIT_TRY(git_index_write(raw_index));
  return staged;
}

GitResult<CommitOutcome> stage_and_commit(GitHistory& h, const CommitRequest& request,
                                         const std::shared_ptr<ChangeJournal>& journal) {
  // Taken before anything looks at the folder: what changes from here on is
  // in the next take. Whatever fails below leaves no baseline, so the next
  // commit compares the whole folder.
  std::optional<FolderBaseline> before = std::move(h.baseline);
  h.baseline.reset();
  const WatchedChanges changes = journal ? journal->take() : WatchedChanges{};
  git_index* raw_index = nullptr;
  GIT_TRY(git_repository_index(&raw_index, h.repo.get()));
  IndexPtr index(raw_index);
  // The library keeps the index it loaded; one written since by a git
  // command run by hand is read again, so that it is not written over.
  GIT_TRY(git_index_read(raw_index, false));
  // Only the paths the journal reports need a look when it missed nothing
  // since the last commit, which left the index in line with the folder,
  // and nothing that steers the comparison changed since.
  // The checkpoint at close compares the whole folder all the same: a
  // change the kernel never reports (a write through a hard link from
  // outside the folder, a mount) is then kept by the end of the session.
  // Files with more than one name are looked at every time, and a name
  // the last commit did not know to be one of several sends the comparison
  // to the whole folder.
  std::optional<std::vector<std::string>> only;
  if (before && journal && before->journal == journal && request.reason != CheckpointReason::close && git_index_has_conflicts(raw_index) == 0 &&
      (git_index_caps(raw_index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) == 0 &&
      stamps_of(before->steering) == before->stamps) {
    only = journal_paths(h, changes);
    if (only && unknown_link_among(h, *only, *before)) only.reset();
    if (only) {
      std::set<std::string> all(only->begin(), only->end());
      all.insert(before->linked.begin(), before->linked.end());
      if (all.size() > kMaxJournalPaths) {
        only.reset();
      } else {
        // Pushed one by one: GCC 12 at -O3 takes assign() from a set's
        // iterators for a loop past the end (aggressive-loop-optimizations).
        only->clear();
        only->reserve(all.size());
        for (const std::string& path : all) only->push_back(path);
      }
    }
  }
  SkippedPaths skipped;
  std::vector<std::string> over_size;
  std::vector<std::string> unreadable_names;
  TRY(stage_pass(h, raw_index, skipped, over_size, unreadable_names, only));
  for (const std::string& path : unreadable_names) {
    if (h.warned.insert(path).second) {
      util::warn(fmt::format("{} has a name that is not UTF-8: not kept in history",
                             h.redact ? project::flat_path_key(path) : unicode::lossy_utf8(path)));
    }
  }
  for (const std::string& path : over_size) {
    if (git_index_get_bypath(raw_index, path.c_str(), 0) != nullptr) {
      GIT_TRY(git_index_remove_bypath(raw_index, path.c_str()));
    }
    if (h.warned.insert(path).second) {
      util::warn(fmt::format("{} is over 20 MB: not kept in history", h.redact ? project::flat_path_key(path) : path));
    }
  }
  const std::size_t count = git_index_entrycount(raw_index);
  // The files to look at every time: after the whole folder, those of the
  // index with more than one name; after a few paths, those of them still so.
  std::vector<std::string> maybe_linked = only ? *only : std::vector<std::string>();
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(raw_index, i);
    if (e->mode != 0100644 && e->mode != 0100664 && e->mode != 0100755) {
      note_skipped(skipped, e->path, SkipReason::not_regular);
    } else if (journal && !only) {
      maybe_linked.emplace_back(e->path);
    }
  }
  git_oid tree_oid;
  GIT_TRY(git_index_write_tree(&tree_oid, raw_index));
  GIT_TRY(git_index_write(raw_index));
  const std::string tree = oid_hex(tree_oid);
  if (journal) {
    LinkedFiles linked = linked_among(h, maybe_linked);
    std::vector<std::filesystem::path> steering = steering_files(h, raw_index);
    std::vector<FileStamp> stamps = stamps_of(steering);
    h.baseline = FolderBaseline{journal, std::move(steering), std::move(stamps), std::move(linked.paths),
                                std::move(linked.inodes)};
  }

  const std::optional<std::string> head = head_commit_id(h);
  bool unchanged = false;
  if (head) {
    unchanged = TRY(commit_tree_id(h, *head)) == tree;
  } else {
    git_tree* t = nullptr;
    GIT_TRY(git_tree_lookup(&t, h.repo.get(), &tree_oid));
    TreePtr owned(t);
    unchanged = git_tree_entrycount(t) == 0;
  }
  if (unchanged && !request.always) return CommitOutcome();

  const Counts counts = TRY(manuscript_counts(h, tree));
  CommitPtr parent;
  if (head) {
    git_oid parent_oid;
    oid_from_hex(*head, parent_oid);
    git_commit* p = nullptr;
    GIT_TRY(git_commit_lookup(&p, h.repo.get(), &parent_oid));
    parent.reset(p);
  }
  git_tree* t = nullptr;
  GIT_TRY(git_tree_lookup(&t, h.repo.get(), &tree_oid));
  TreePtr tree_obj(t);
  SignaturePtr sig = TRY(signature(request.device, request.time));
  const std::string message = commit_message(request, counts);
  const git_commit* parents[1] = {parent.get()};
  git_oid commit_oid;
  GIT_TRY(git_commit_create(&commit_oid, h.repo.get(), "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                            tree_obj.get(), parent ? 1 : 0, parent ? parents : nullptr));
  return CommitOutcome(CommitMade{oid_hex(commit_oid), tree, std::move(skipped)});
}

namespace {

bool id_less(const TreeDoc* a, const TreeDoc* b) { return a->id < b->id; }

void all_docs(const DocsNode& node, std::vector<const TreeDoc*>& out) {
  for (const TreeDoc& d : node.own) out.push_back(&d);
  for (const auto& folder : node.folders) all_docs(*folder, out);
}

// The documents only in the earlier tree's nodes and those only in the
// later one's, the later in walk order: a node both trees hold is skipped.
void split_nodes(const DocsNode* was, const DocsNode* now, std::vector<const TreeDoc*>& gone,
                 std::vector<const TreeDoc*>& came) {
  if (was == now) return;
  if (!now) {
    all_docs(*was, gone);
    return;
  }
  if (!was) {
    all_docs(*now, came);
    return;
  }
  for (const TreeDoc& d : was->own) gone.push_back(&d);
  for (const TreeDoc& d : now->own) came.push_back(&d);
  std::unordered_map<std::string_view, const DocsNode*> earlier;
  for (const auto& folder : was->folders) earlier.emplace(folder->prefix, folder.get());
  for (const auto& folder : now->folders) {
    auto it = earlier.find(folder->prefix);
    if (it == earlier.end()) {
      split_nodes(nullptr, folder.get(), gone, came);
    } else {
      split_nodes(it->second, folder.get(), gone, came);
      earlier.erase(it);
    }
  }
  for (const auto& [prefix, folder] : earlier) split_nodes(folder, nullptr, gone, came);
}

// The earlier tree's order by id with the documents of the nodes it alone
// held taken out and the later tree's own put in. Documents of shared nodes
// keep their walk order from one tree to the next, so only an id met on
// both sides of the merge leaves the order unknown: then none.
bool sorted_from(const TreeDocs& t, const TreeDocs& from) {
  std::vector<const TreeDoc*> gone;
  std::vector<const TreeDoc*> came;
  split_nodes(from.root.get(), t.root.get(), gone, came);
  std::sort(gone.begin(), gone.end());
  std::stable_sort(came.begin(), came.end(), id_less);
  std::vector<const TreeDoc*> kept;
  kept.reserve(from.by_id.size());
  for (const TreeDoc* d : from.by_id) {
    if (!std::binary_search(gone.begin(), gone.end(), d)) kept.push_back(d);
  }
  std::vector<const TreeDoc*> merged;
  merged.reserve(kept.size() + came.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < kept.size() && j < came.size()) {
    if (kept[i]->id == came[j]->id) return false;
    merged.push_back(id_less(came[j], kept[i]) ? came[j++] : kept[i++]);
  }
  merged.insert(merged.end(), kept.begin() + static_cast<std::ptrdiff_t>(i), kept.end());
  merged.insert(merged.end(), came.begin() + static_cast<std::ptrdiff_t>(j), came.end());
  if (merged.size() != t.docs.size()) return false;
  t.by_id = std::move(merged);
  return true;
}

const std::vector<const TreeDoc*>& sorted_by_id(const TreeDocs& t, const TreeDocs* from) {
  if (t.sorted) return t.by_id;
  if (!(from && from->sorted && sorted_from(t, *from))) {
    t.by_id = t.docs;
    std::stable_sort(t.by_id.begin(), t.by_id.end(), id_less);
  }
  t.sorted = true;
  return t.by_id;
}

}  // namespace

GitResult<std::vector<std::string>> changed_doc_ids(GitHistory& h, const std::optional<std::string>& previous_tree,
                                                    const std::string& tree) {
  std::shared_ptr<const TreeDocs> before;
  if (previous_tree) before = TRY(tree_docs(h, *previous_tree));
  const std::shared_ptr<const TreeDocs> after = TRY(tree_docs(h, tree));
  static const std::vector<const TreeDoc*> kNone;
  const std::vector<const TreeDoc*>& old_by_id = before ? sorted_by_id(*before, nullptr) : kNone;
  const std::vector<const TreeDoc*>& now_by_id = sorted_by_id(*after, before.get());
  // Both by id: a document now held differs when the first earlier one of
  // its id is missing or lies elsewhere or reads otherwise; an earlier id
  // no longer held is gone.
  std::unordered_set<const TreeDoc*> changed;
  std::vector<std::string_view> gone;
  std::size_t i = 0;
  for (std::size_t j = 0; j < now_by_id.size(); ++j) {
    const TreeDoc* d = now_by_id[j];
    while (i < old_by_id.size() && old_by_id[i]->id < d->id) {
      const std::string_view id = old_by_id[i]->id;
      gone.push_back(id);
      while (i < old_by_id.size() && old_by_id[i]->id == id) ++i;
    }
    const TreeDoc* first = i < old_by_id.size() && old_by_id[i]->id == d->id ? old_by_id[i] : nullptr;
    if (first != d && (!first || first->path != d->path || first->blob != d->blob)) changed.insert(d);
    // The earlier id is still held: passed once this id's group ends.
    if (first && (j + 1 == now_by_id.size() || now_by_id[j + 1]->id != d->id)) {
      while (i < old_by_id.size() && old_by_id[i]->id == d->id) ++i;
    }
  }
  while (i < old_by_id.size()) {
    const std::string_view id = old_by_id[i]->id;
    gone.push_back(id);
    while (i < old_by_id.size() && old_by_id[i]->id == id) ++i;
  }
  std::vector<std::string> out;
  if (!changed.empty()) {
    for (const TreeDoc* d : after->docs) {
      if (changed.contains(d)) out.push_back(d->id);
    }
  }
  for (std::string_view id : gone) out.emplace_back(id);
  return out;
}

GitResult<std::string> tag_snapshot(GitHistory& h, const std::string& commit, const std::optional<std::string>& title,
                                    const stats::LocalTime& time, const std::optional<std::string>& device) {
  const std::string base = "snap/" + tag_stamp(time);
  StrArray names;
  GIT_TRY(git_tag_list_match(&names.value, (base + "*").c_str(), h.repo.get()));
  std::set<std::string> taken;
  for (std::size_t i = 0; i < names.value.count; ++i) taken.insert(names.value.strings[i]);
  std::string name = base;
  for (int n = 2; taken.contains(name); ++n) name = fmt::format("{}-{}", base, n);
  SignaturePtr sig = TRY(signature(device, time));
  git_oid oid;
  if (!oid_from_hex(commit, oid)) return std::unexpected(git_error_text("not an object id"));
  git_object* target = nullptr;
  GIT_TRY(git_object_lookup(&target, h.repo.get(), &oid, GIT_OBJECT_COMMIT));
  ObjectPtr owned(target);
  const std::string message = title ? *title : std::string();
  git_oid tag_oid;
  GIT_TRY(git_tag_create(&tag_oid, h.repo.get(), name.c_str(), target, sig.get(), message.c_str(), 0));
  return name;
}

}  // namespace zazuv::history
