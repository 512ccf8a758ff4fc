/*
 * Reads the history back out of the repository: commits become version records with counts and
 * changes, and trees become lists of files and documents. Most readers go from a commit to its
 * tree, through tree_level and docs_node, down to a summary of each Markdown blob. Results are
 * kept in the maps of GitHistory under object ids; an id fixes its content, so entries need no
 * refreshing. Those maps are filled without a lock, which is why the parallel helpers hand their
 * results back to the calling thread. The last part turns errors into user-facing ones, orders
 * documents and computes blob ids.
 */
#include "core/history/repo/version_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <charconv>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/hash/hash_hex.hpp"
#include "base/ids.hpp"
#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "core/history/repo/commit_writer.hpp"
#include "core/history/repo/git_ptr.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/text/counts.hpp"

namespace zazuv::history {

void RepoFree::operator()(git_repository* repo) const {
  if (repo) git_repository_free(repo);
}

namespace {

// Text that is no object id becomes an ordinary error here, before a library lookup is tried.
GitResult<git_oid> oid_of(const std::string& hex) {
  git_oid oid;
  if (!oid_from_hex(hex, oid)) return std::unexpected(git_error_text("not an object id"));
  return oid;
}

GitResult<CommitPtr> find_commit(GitHistory& h, const std::string& id) {
  git_oid oid = TRY(oid_of(id));
  git_commit* c = nullptr;
  GIT_TRY(git_commit_lookup(&c, h.repo.get(), &oid));
  return CommitPtr(c);
}

GitResult<TreePtr> find_tree(GitHistory& h, const std::string& id) {
  git_oid oid = TRY(oid_of(id));
  git_tree* t = nullptr;
  GIT_TRY(git_tree_lookup(&t, h.repo.get(), &oid));
  return TreePtr(t);
}

// The whole text must be one number that fits 32 bits. `120` is accepted; an empty text, `-5`,
// `120 words` and `4294967296` give no value, and read_version_cached then counts afresh.
std::optional<std::uint32_t> trailer_u32(const std::map<std::string, std::string>& t, const std::string& key) {
  auto it = t.find(key);
  if (it == t.end()) return std::nullopt;
  const std::string& s = it->second;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// With keep_empty false, a trailer with nothing after the colon is treated as absent.
std::optional<std::string> trailer_text(const std::map<std::string, std::string>& t, std::string_view key,
                                        bool keep_empty) {
  auto it = t.find(std::string(key));
  if (it == t.end()) return std::nullopt;
  if (!keep_empty && it->second.empty()) return std::nullopt;
  return it->second;
}

// Gives the commit's UTC seconds with its offset turned from minutes into seconds, so +120 becomes
// 7200. A time out of range gives a default LocalTime.
stats::LocalTime commit_time(const git_commit* c) {
  const std::int64_t seconds = git_commit_time(c);
  int offset = git_commit_time_offset(c);
  // An offset of a full day or more is no real time zone; it is dropped and the moment itself is
  // kept.
  if (offset >= 24 * 60 || offset <= -24 * 60) offset = 0;
  // Years 0 to 9999 only: anything else has no RFC 3339 text.
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  const std::int64_t local = seconds + std::int64_t{offset} * 60;
  // Both the UTC time and the local time are checked, since the offset can push a moment at the
  // very edge over it: the last second of 9999 at +60 minutes would fall in year 10000.
  if (seconds < kMin || seconds > kMax || local < kMin || local > kMax) return stats::LocalTime{};
  return stats::LocalTime{seconds, 0, offset * 60};
}

// The paths at which two trees differ, a name held by one alone or with
// another id or mode; a subtree both hold alike is not opened.
GitResult<void> differing_paths(GitHistory& h, const git_tree* was, const git_tree* now, const std::string& prefix,
                                std::vector<std::string>& out) {
  const std::size_t n = git_tree_entrycount(now);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(now, i);
    const char* name = git_tree_entry_name(e);
    const git_tree_entry* old = git_tree_entry_byname(was, name);
    // The mode is compared as well as the id, so a file that merely became executable counts as
    // different.
    if (old && git_oid_equal(git_tree_entry_id(old), git_tree_entry_id(e)) &&
        git_tree_entry_filemode(old) == git_tree_entry_filemode(e)) {
      continue;
    }
    std::string path = prefix + name;
    // Opened when both sides hold a folder. A folder on one side alone, or one that replaced a
    // file, is listed by its own path without being opened.
    if (old && git_tree_entry_type(old) == GIT_OBJECT_TREE && git_tree_entry_type(e) == GIT_OBJECT_TREE) {
      git_tree* a = nullptr;
      GIT_TRY(git_tree_lookup(&a, h.repo.get(), git_tree_entry_id(old)));
      TreePtr owned_a(a);
      git_tree* b = nullptr;
      GIT_TRY(git_tree_lookup(&b, h.repo.get(), git_tree_entry_id(e)));
      TreePtr owned_b(b);
      TRY(differing_paths(h, a, b, path + "/", out));
      continue;
    }
    out.push_back(std::move(path));
  }
  // The first pass covered the names in `now`, including those both trees hold, so this one adds
  // just the names that have gone.
  const std::size_t m = git_tree_entrycount(was);
  for (std::size_t i = 0; i < m; ++i) {
    const char* name = git_tree_entry_name(git_tree_entry_byindex(was, i));
    if (!git_tree_entry_byname(now, name)) out.push_back(prefix + name);
  }
  return {};
}

// Counts changed files after renames are paired, so a file that moved counts once and not as one
// removed and one added. Without a parent tree, every file of the new tree counts as added.
GitResult<std::uint32_t> changed_paths(GitHistory& h, const std::optional<std::string>& parent_tree,
                                       const std::string& tree) {
  TreePtr old_tree;
  if (parent_tree) old_tree = TRY(find_tree(h, *parent_tree));
  TreePtr new_tree = TRY(find_tree(h, tree));
  // Between two trees, the comparison is given the paths where they differ
  // and spends no time on the folders they share; what it finds there, and
  // so the renames it pairs, are the same as comparing the whole trees.
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  std::vector<std::string> paths;
  std::vector<char*> listed;
  if (old_tree) {
    TRY(differing_paths(h, old_tree.get(), new_tree.get(), "", paths));
    // Equal trees end here; an empty path list would mean no filter to the library, and it would
    // compare everything.
    if (paths.empty()) return 0;
    // These pointers lead into the strings of `paths`, which must stay unchanged until the
    // comparison has run.
    for (std::string& p : paths) listed.push_back(p.data());
    // Takes the paths literally, so a file name with `*` or `[` in it is not read as a pattern.
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    opts.pathspec.strings = listed.data();
    opts.pathspec.count = listed.size();
  }
  git_diff* d = nullptr;
  GIT_TRY(git_diff_tree_to_tree(&d, h.repo.get(), old_tree.get(), new_tree.get(), &opts));
  DiffPtr diff(d);
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_RENAMES;
  GIT_TRY(git_diff_find_similar(diff.get(), &find));
  return static_cast<std::uint32_t>(git_diff_num_deltas(diff.get()));
}

// Sorts one level of a tree into Markdown files, other Markdown spellings and folders, and keeps
// it under the tree's id. Versions that share a folder therefore share its level. Other files, and
// folders whose names start with a dot, are left out.
GitResult<std::shared_ptr<const TreeLevel>> tree_level(GitHistory& h, const std::string& tree_id) {
  if (auto it = h.trees.find(tree_id); it != h.trees.end()) return it->second;
  TreePtr tree = TRY(find_tree(h, tree_id));
  auto level = std::make_shared<TreeLevel>();
  const std::size_t n = git_tree_entrycount(tree.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
    const std::string name = git_tree_entry_name(e);
    if (!unicode::is_valid_utf8(name)) continue;
    TreeItem item{name, oid_hex(*git_tree_entry_id(e))};
    const git_object_t type = git_tree_entry_type(e);
    if (type == GIT_OBJECT_BLOB) {
      if (name.ends_with(".md")) {
        level->markdown.push_back(std::move(item));
      } else {
        const auto dot = name.rfind('.');
        // Reached by names that do not end in exactly `.md`, so `Notes.MD` and `plan.markdown`
        // land in other_markdown. Lowercasing touches ASCII letters alone and does not depend on
        // the locale.
        if (dot != std::string::npos) {
          std::string ext = name.substr(dot + 1);
          for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
          if (ext == "md" || ext == "markdown") level->other_markdown.push_back(std::move(item));
        }
      }
    } else if (type == GIT_OBJECT_TREE && !name.starts_with(".")) {
      level->folders.push_back(std::move(item));
    }
  }
  h.trees.emplace(tree_id, level);
  return std::shared_ptr<const TreeLevel>(level);
}

// Lists blobs depth first with their full paths. Unlike tree_level it also enters folders whose
// names start with a dot and takes files of every kind.
GitResult<void> walk_blobs(GitHistory& h, const git_tree* tree, const std::string& prefix,
                           std::vector<TreeBlob>& out) {
  const std::size_t n = git_tree_entrycount(tree);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, i);
    // A name that is no UTF-8 text is no path of the project: neither it nor
    // anything below it may be listed, restored or compared.
    const std::string_view name = git_tree_entry_name(e);
    if (!unicode::is_valid_utf8(name)) continue;
    const std::string path = prefix + std::string(name);
    const git_object_t type = git_tree_entry_type(e);
    if (type == GIT_OBJECT_BLOB) {
      const git_filemode_t mode = git_tree_entry_filemode(e);
      // A symbolic link is stored as a blob too, but its mode makes `regular` false, so callers
      // can tell it from a file.
      const bool regular = mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == 0100664;
      out.push_back(TreeBlob{path, oid_hex(*git_tree_entry_id(e)), regular});
    } else if (type == GIT_OBJECT_TREE) {
      git_tree* sub = nullptr;
      GIT_TRY(git_tree_lookup(&sub, h.repo.get(), git_tree_entry_id(e)));
      TreePtr owned(sub);
      TRY(walk_blobs(h, owned.get(), path + "/", out));
    }
  }
  return {};
}

}  // namespace

// No value means that HEAD leads to no commit, as in a new repository, or that it could not be
// read.
std::optional<std::string> head_commit_id(GitHistory& h) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, h.repo.get(), "HEAD") < 0) return std::nullopt;
  return oid_hex(oid);
}

GitResult<std::string> commit_tree_id(GitHistory& h, const std::string& commit) {
  CommitPtr c = TRY(find_commit(h, commit));
  return oid_hex(*git_commit_tree_id(c.get()));
}

bool commit_exists(GitHistory& h, const std::string& commit) { return find_commit(h, commit).has_value(); }

// Newest first, from HEAD back to the first commit. At a merge the first parent alone is followed.
// A repository without commits gives an empty list, while a commit that cannot be read fails the
// whole call.
GitResult<std::vector<std::string>> first_parent_chain(GitHistory& h) {
  std::vector<std::string> out;
  std::optional<std::string> next = head_commit_id(h);
  while (next) {
    CommitPtr c = TRY(find_commit(h, *next));
    out.push_back(*next);
    next.reset();
    if (git_commit_parentcount(c.get()) > 0) next = oid_hex(*git_commit_parent_id(c.get(), 0));
  }
  return out;
}

// Untracked files count as changes, also inside untracked folders; ignored files and submodules do
// not. If the library gives up because folders are nested too deep, those are set aside in the
// index and the status is asked for once more.
GitResult<bool> has_uncommitted_changes(GitHistory& h) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* list = nullptr;
  errno = 0;
  if (const int rc = git_status_list_new(&list, h.repo.get(), &opts); rc < 0) {
    GitError failed = last_git_error(rc);
    if (!nesting_too_deep(failed)) return std::unexpected(failed);
    git_index* raw_index = nullptr;
    GIT_TRY(git_repository_index(&raw_index, h.repo.get()));
    IndexPtr index(raw_index);
    GIT_TRY(git_index_read(raw_index, false));
    // Nothing was set aside, so a second try would fail in the same way; the first error is
    // returned.
    if (TRY(set_aside_deep_folders(h, raw_index)) == 0) return std::unexpected(failed);
    // Saved before the second try, because taking the status may read the index file again.
    GIT_TRY(git_index_write(raw_index));
    GIT_TRY(git_status_list_new(&list, h.repo.get(), &opts));
  }
  StatusListPtr owned(list);
  const std::size_t n = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list, i);
    if (e && e->status != GIT_STATUS_CURRENT && !(e->status & GIT_STATUS_IGNORED)) return true;
  }
  return false;
}

// Builds the details of one commit and keeps them under its id. They are stored at the very end,
// so a read that fails part way leaves nothing behind and is tried again on the next call.
GitResult<VersionDetails> read_version_cached(GitHistory& h, const std::string& commit) {
  if (auto it = h.versions.find(commit); it != h.versions.end()) return it->second;
  CommitPtr c = TRY(find_commit(h, commit));
  VersionDetails d;
  d.id = commit;
  d.tree = oid_hex(*git_commit_tree_id(c.get()));
  if (git_commit_parentcount(c.get()) > 0) d.parent = oid_hex(*git_commit_parent_id(c.get(), 0));
  const char* raw = git_commit_message(c.get());
  std::string message = raw ? raw : "";
  // A message that is not valid UTF-8 is dropped whole. The version still loads, with no trailers
  // and with its counts taken from the tree.
  if (!unicode::is_valid_utf8(message)) message.clear();
  const auto trailers = parse_trailers(message);
  d.kind = kind_from_trailer(trailer_text(trailers, trailer::kKind, true));
  d.reason = reason_from_trailer(d.kind, trailer_text(trailers, trailer::kReason, true));
  const auto words = trailer_u32(trailers, std::string(trailer::kWords));
  const auto chars = trailer_u32(trailers, std::string(trailer::kChars));
  // Both numbers must be readable; if either is missing, both are counted from the tree, so they
  // describe the same text.
  if (words && chars) {
    d.words = *words;
    d.chars = *chars;
  } else {
    const Counts counts = TRY(manuscript_counts(h, d.tree));
    d.words = counts.words;
    d.chars = counts.chars;
  }
  d.time = commit_time(c.get());
  d.at = stats::to_rfc3339(d.time);
  std::optional<std::string> parent_tree;
  // The files are counted against the first parent. The first commit has no parent tree, so all
  // its files count.
  if (d.parent) {
    CommitPtr p = TRY(find_commit(h, *d.parent));
    parent_tree = oid_hex(*git_commit_tree_id(p.get()));
  }
  d.files = TRY(changed_paths(h, parent_tree, d.tree));
  d.title = trailer_text(trailers, trailer::kTitle, false);
  d.device = trailer_text(trailers, trailer::kDevice, true);
  d.origin = trailer_text(trailers, trailer::kOrigin, false);
  h.versions.emplace(commit, d);
  return d;
}

namespace {
// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

// Without a parent the change is measured from zero, so a first version's delta equals its own
// counts, up to the clamp.
Version record_of(const VersionDetails& d, const std::optional<VersionDetails>& parent) {
  Version v;
  v.id = d.id;
  v.kind = d.kind;
  v.reason = d.reason;
  v.title = d.title;
  v.at = d.at;
  v.counts = Counts{d.words, d.chars};
  const std::int64_t pw = parent ? parent->words : 0;
  const std::int64_t pc = parent ? parent->chars : 0;
  // Subtracted in 64 bits, because the difference may be negative or too large for 32: 100 words
  // after 150 gives -50 and not a huge unsigned number.
  v.delta = CountsDelta{saturate(std::int64_t{d.words} - pw), saturate(std::int64_t{d.chars} - pc)};
  v.files = d.files;
  v.device = d.device;
  v.absent = false;
  v.origin = d.origin;
  return v;
}

// The parent's details go through the same cache, so going down the chain finds each next version
// already read.
GitResult<Version> version_record(GitHistory& h, const std::string& commit) {
  VersionDetails d = TRY(read_version_cached(h, commit));
  std::optional<VersionDetails> parent;
  if (d.parent) parent = TRY(read_version_cached(h, *d.parent));
  return record_of(d, parent);
}

// Just the documents beneath `manuscript/` add to these counts, as docs_node sums them.
GitResult<Counts> manuscript_counts(GitHistory& h, const std::string& tree) {
  return TRY(tree_docs(h, tree))->manuscript;
}

// Copies the bytes, because the blob is released on return. The length is the blob's own, so zero
// bytes inside the text are kept.
GitResult<std::string> read_blob_text(GitHistory& h, const std::string& blob) {
  git_oid oid = TRY(oid_of(blob));
  git_blob* b = nullptr;
  GIT_TRY(git_blob_lookup(&b, h.repo.get(), &oid));
  BlobPtr owned(b);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(b));
  return std::string(data, static_cast<std::size_t>(git_blob_rawsize(b)));
}

namespace {

// Blobs worth a thread of their own, and the most threads read side by side.
constexpr std::size_t kBlobsPerThread = 64;
constexpr std::size_t kBlobThreads = 4;

}  // namespace

// The result has one slot for each blob, in the order given. An empty slot means the blob was not
// read here, for whatever reason, and the caller must read it another way or report it. When the
// work is not worth two threads, every slot comes back empty.
std::vector<std::optional<std::string>> read_blobs_side_by_side(const GitHistory& h,
                                                                const std::vector<std::string>& blobs) {
  std::vector<std::optional<std::string>> out(blobs.size());
  const std::size_t threads = parallel::threads_for(blobs.size(), kBlobsPerThread, kBlobThreads);
  if (threads < 2) return out;
  parallel::for_each_index(threads, threads, [&](std::size_t t) {
    // Each thread opens a repository of its own, so no library handle is shared; GitHistory gives
    // just the path. If that fails, the thread's slots stay empty.
    git_repository* raw = nullptr;
    if (git_repository_open_bare(&raw, h.git_dir.c_str()) != 0) return;
    const RepoPtr repo(raw);
    // The threads take turns through the list: with three, the first reads 0, 3, 6 and the second
    // 1, 4, 7. No two write the same slot, so no lock is needed.
    for (std::size_t i = t; i < blobs.size(); i += threads) {
      git_oid oid;
      if (blobs[i].size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, blobs[i].data(), blobs[i].size()) != 0) continue;
      git_blob* b = nullptr;
      if (git_blob_lookup(&b, repo.get(), &oid) != 0) continue;
      const BlobPtr owned(b);
      const auto* data = static_cast<const char*>(git_blob_rawcontent(b));
      out[i].emplace(data, static_cast<std::size_t>(git_blob_rawsize(b)));
    }
  });
  return out;
}

namespace {

// Text whose front part cannot be parsed gives an empty summary without an id, which keeps it out
// of the document lists. The hash and counts cover the body alone, so a changed title leaves them
// as they were.
DocSummary summarize_doc_text(std::string_view text) {
  DocSummary s;
  if (auto parsed = frontmatter::parse(text)) {
    const std::string_view body = parsed->split.body;
    s.hash = project::hash_hex(body);
    // An id that is not valid is left out, though the title, hash and counts are still filled.
    if (parsed->meta.id && ids::is_valid_id(*parsed->meta.id)) s.id = parsed->meta.id;
    s.title = parsed->meta.title;
    s.counts = counts::count_text(body);
  }
  return s;
}

// Summaries take their time counting words, and each stands alone.
constexpr std::size_t kSummaryThreads = 8;
constexpr std::size_t kSummariesPerThread = 16;

}  // namespace

namespace {

// The summary kept for the blob (map nodes stay put as others are added).
GitResult<const DocSummary*> kept_doc_summary(GitHistory& h, const std::string& blob) {
  // A blob that cannot be read returns its error before anything is stored, so a later call tries
  // again.
  if (auto it = h.docs.find(blob); it != h.docs.end()) return &it->second;
  const std::string text = TRY(read_blob_text(h, blob));
  return &h.docs.emplace(blob, summarize_doc_text(text)).first->second;
}

}  // namespace

GitResult<DocSummary> blob_doc_summary(GitHistory& h, const std::string& blob) {
  return *TRY(kept_doc_summary(h, blob));
}

// Fills the cache for many blobs at once. It picks those not yet kept, summarizes them side by
// side, then stores the results on the calling thread. The text views must stay valid until this
// returns.
void remember_doc_summaries(GitHistory& h, const std::vector<std::pair<std::string, std::string_view>>& blobs) {
  std::vector<const std::pair<std::string, std::string_view>*> todo;
  for (const auto& b : blobs) {
    if (!h.docs.contains(b.first)) todo.push_back(&b);
  }
  std::vector<DocSummary> made(todo.size());
  // The shared counter gives each index to one thread, so each slot of `made` has one writer, and
  // a thread that finishes early simply takes the next blob.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < todo.size(); i = next++) made[i] = summarize_doc_text(todo[i]->second);
  };
  {
    // Leaving this block joins the helpers, so all of `made` is complete before it is stored
    // below.
    std::vector<std::jthread> pool;
    // Counts the calling thread too: 100 blobs give 6, so five helpers start, and 200 give 12, cut
    // to 8. Below 32 blobs no helper starts.
    const std::size_t threads = std::min(kSummaryThreads, todo.size() / kSummariesPerThread);
    try {
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer helpers: this thread summarizes the rest.
    }
    work();
  }
  // A blob listed twice is summarized twice, and the first result is the one kept.
  for (std::size_t i = 0; i < todo.size(); ++i) h.docs.emplace(todo[i]->first, std::move(made[i]));
}

// Appends the documents below `tree` to `out`: this level's files first, then each folder in turn.
// Files without a valid id are skipped. After an error, `out` may hold part of the list.
GitResult<void> index_tree_docs(GitHistory& h, const std::string& tree, const std::string& prefix,
                                std::vector<TreeDoc>& out) {
  const std::shared_ptr<const TreeLevel> level = TRY(tree_level(h, tree));
  // The slash belongs to the test, so `research-old/` is not taken for `research/`. The prefix
  // must therefore end in a slash, as the recursion below builds it.
  const bool research = prefix == "research/" || prefix.starts_with("research/");
  auto take = [&](const std::vector<TreeItem>& files) -> GitResult<void> {
    for (const TreeItem& f : files) {
      const DocSummary* s = TRY(kept_doc_summary(h, f.oid));
      if (s->id) out.push_back(TreeDoc{*s->id, prefix + f.name, f.oid});
    }
    return {};
  };
  TRY(take(level->markdown));
  if (research) TRY(take(level->other_markdown));
  for (const TreeItem& folder : level->folders) TRY(index_tree_docs(h, folder.oid, prefix + folder.name + "/", out));
  return {};
}

namespace {

// At this size a plain list searched from the front is enough; tree_docs drops the entry added
// first when it is full.
constexpr std::size_t kTreeDocsKept = 4;
// Past this many nodes kept, the nodes of trees no longer in use are let go.
constexpr std::size_t kDocNodesKept = 10'000;

// The documents of `tree` met at `prefix`, in the order index_tree_docs
// lists them: this level's Markdown files (and under research/ the other
// Markdown spellings), then each folder's.
GitResult<std::shared_ptr<const DocsNode>> docs_node(GitHistory& h, const std::string& tree,
                                                     const std::string& prefix) {
  // The id has a fixed length, so the key is unambiguous.
  std::string key = tree + prefix;
  // The prefix is part of the key because the nodes hold full paths, so the same folder at two
  // places needs two nodes. Between versions, unchanged folders are found here, and one edited
  // file rebuilds just the nodes on its way to the root.
  if (auto it = h.doc_nodes.find(key); it != h.doc_nodes.end()) return it->second;
  const std::shared_ptr<const TreeLevel> level = TRY(tree_level(h, tree));
  auto node = std::make_shared<DocsNode>();
  node->prefix = prefix;
  const bool research = prefix.starts_with("research/");
  const bool manuscript = prefix.starts_with("manuscript/");
  auto take = [&](const std::vector<TreeItem>& files) -> GitResult<void> {
    for (const TreeItem& f : files) {
      const DocSummary* s = TRY(kept_doc_summary(h, f.oid));
      // Such a file is left out of the manuscript counts as well as the list.
      if (!s->id) continue;
      node->own.push_back(TreeDoc{*s->id, prefix + f.name, f.oid});
      if (manuscript) {
        node->manuscript.words += s->counts.words;
        node->manuscript.chars += s->counts.chars;
      }
    }
    return {};
  };
  TRY(take(level->markdown));
  if (research) TRY(take(level->other_markdown));
  // Starts with this level's documents and grows by each folder's total, so the root's count lets
  // tree_docs reserve its list in one go.
  node->count = node->own.size();
  for (const TreeItem& folder : level->folders) {
    std::shared_ptr<const DocsNode> below = TRY(docs_node(h, folder.oid, prefix + folder.name + "/"));
    node->manuscript.words += below->manuscript.words;
    node->manuscript.chars += below->manuscript.chars;
    node->count += below->count;
    node->folders.push_back(std::move(below));
  }
  // Stored after all folders below succeeded, so a node found in the cache is complete.
  h.doc_nodes.emplace(std::move(key), node);
  return std::shared_ptr<const DocsNode>(std::move(node));
}

// Collects pointers and not copies. They stay good while the root node lives, since each node
// holds its folders.
void flatten_docs(const DocsNode& node, std::vector<const TreeDoc*>& out) {
  for (const TreeDoc& d : node.own) out.push_back(&d);
  for (const auto& folder : node.folders) flatten_docs(*folder, out);
}

}  // namespace

// Returns shared ownership of the list and of the root node its pointers lead into, so a caller
// may go on using it after the entry is dropped from the cache.
GitResult<std::shared_ptr<const TreeDocs>> tree_docs(GitHistory& h, const std::string& tree) {
  for (const auto& [id, kept] : h.tree_docs) {
    if (id == tree) return kept;
  }
  // The trees still kept hold their own nodes.
  if (h.doc_nodes.size() > kDocNodesKept) h.doc_nodes.clear();
  auto made = std::make_shared<TreeDocs>();
  made->root = TRY(docs_node(h, tree, ""));
  made->docs.reserve(made->root->count);
  flatten_docs(*made->root, made->docs);
  made->manuscript = made->root->manuscript;
  if (h.tree_docs.size() >= kTreeDocsKept) h.tree_docs.erase(h.tree_docs.begin());
  h.tree_docs.emplace_back(tree, made);
  return std::shared_ptr<const TreeDocs>(std::move(made));
}

// Makes copies, so the result does not depend on the cache or its nodes.
GitResult<std::vector<TreeDoc>> version_docs(GitHistory& h, const std::string& tree) {
  const std::shared_ptr<const TreeDocs> kept = TRY(tree_docs(h, tree));
  std::vector<TreeDoc> out;
  out.reserve(kept->docs.size());
  for (const TreeDoc* d : kept->docs) out.push_back(*d);
  return out;
}

GitResult<std::vector<TreeBlob>> list_tree_blobs(GitHistory& h, const std::string& tree) {
  TreePtr root = TRY(find_tree(h, tree));
  std::vector<TreeBlob> out;
  TRY(walk_blobs(h, root.get(), "", out));
  return out;
}

// Tries the expected path first, which costs one lookup when the document has not moved. The file
// there must carry the wanted id; otherwise the whole version is searched. An empty result means
// the version does not hold the document, while an error means it could not be read.
GitResult<std::optional<TreeDoc>> find_doc_in_version(GitHistory& h, const std::string& tree, std::string_view id,
                                                      const std::optional<std::string>& expected_path) {
  if (expected_path) {
    TreePtr root = TRY(find_tree(h, tree));
    git_tree_entry* e = nullptr;
    if (git_tree_entry_bypath(&e, root.get(), expected_path->c_str()) == 0) {
      TreeEntryPtr entry(e);
      if (git_tree_entry_type(e) == GIT_OBJECT_BLOB) {
        const std::string blob = oid_hex(*git_tree_entry_id(e));
        const DocSummary s = TRY(blob_doc_summary(h, blob));
        if (s.id && *s.id == id) return TreeDoc{*s.id, *expected_path, blob};
      }
    }
  }
  const std::vector<TreeDoc> docs = TRY(version_docs(h, tree));
  // If several files carry the same id, the first in listing order is returned.
  for (const TreeDoc& d : docs) {
    if (d.id == id) return d;
  }
  return std::optional<TreeDoc>();
}

// Empty when there is no commit yet, no such path, or something other than a regular file there.
// Other failures come back as errors, so a caller does not mistake an unreadable tree for a
// missing file.
GitResult<std::optional<HeadBlob>> head_blob(GitHistory& h, std::string_view path) {
  const auto head = head_commit_id(h);
  if (!head) return std::optional<HeadBlob>();
  TreePtr root = TRY(find_tree(h, TRY(commit_tree_id(h, *head))));
  git_tree_entry* e = nullptr;
  errno = 0;
  const int rc = git_tree_entry_bypath(&e, root.get(), std::string(path).c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<HeadBlob>();
  if (rc < 0) return std::unexpected(last_git_error(rc));
  TreeEntryPtr entry(e);
  const git_filemode_t mode = git_tree_entry_filemode(e);
  // Turns away folders, symbolic links and submodules, which have no file content to compare.
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != 0100664) {
    return std::optional<HeadBlob>();
  }
  git_odb* raw_odb = nullptr;
  GIT_TRY(git_repository_odb(&raw_odb, h.repo.get()));
  OdbPtr odb(raw_odb);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // Asks for the type and size alone, so the content is not handed over.
  GIT_TRY(git_odb_read_header(&size, &type, raw_odb, git_tree_entry_id(e)));
  return std::optional<HeadBlob>(HeadBlob{oid_hex(*git_tree_entry_id(e)), size});
}

// Compares ids, so the stored content is not loaded. If hashing fails, the id is empty and matches
// nothing, which answers false.
GitResult<bool> head_holds(GitHistory& h, std::string_view path, std::string_view bytes) {
  const std::optional<HeadBlob> blob = TRY(head_blob(h, path));
  return blob && blob->id == blob_id_of(bytes);
}

// Reads `Key: value` lines from the last paragraph of a message. From `Saved`, a blank line, then
// `A: 1` and `A: 2`, it gives A as 2, because a later line replaces an earlier one. A message of
// one paragraph is read as a whole.
std::map<std::string, std::string> parse_trailers(std::string_view message) {
  std::map<std::string, std::string> out;
  // Trailing blank lines go first; otherwise the last blank line could be the one at the end, and
  // the paragraph after it would be empty.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\t' ||
                              message.back() == '\r')) {
    message.remove_suffix(1);
  }
  const auto last = message.rfind("\n\n");
  std::string_view para = last == std::string_view::npos ? message : message.substr(last + 2);
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  while (!para.empty()) {
    const auto nl = para.find('\n');
    std::string_view line = para.substr(0, nl);
    para = nl == std::string_view::npos ? std::string_view() : para.substr(nl + 1);
    // The first colon with a space splits the line, so `Title: Part: two` gives the value `Part:
    // two`. Lines without one are skipped.
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    out[std::string(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 2)));
  }
  return out;
}

// Checks the form alone and not whether the commit exists; commit_exists answers that. Text that
// is no id is reported as a version not found.
Result<std::string> parse_version_id(std::string_view text) {
  git_oid oid;
  if (!oid_from_hex(text, oid)) return fail(CoreError::NotFound(std::string(kThatVersion)));
  return oid_hex(oid);
}

namespace {
// The lock file a library message quotes ("failed to lock file '/x/index.lock' ...").
std::optional<std::string> quoted_lock_file(std::string_view text) {
  const std::size_t end = text.find(".lock'");
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.rfind('\'', end);
  if (open == std::string_view::npos) return std::nullopt;
  // The five added to `end` keep `.lock` in the result and leave out the closing quote, so the
  // example above yields `/x/index.lock`.
  return std::string(text.substr(open + 1, end + 5 - open - 1));
}
}  // namespace

// Logs the error and turns it into one for the user. The path it names is the git folder, or the
// lock file when the store is locked and the message tells which.
CoreError history_error(const GitError& e, const GitHistory& git) {
  util::warn(fmt::format("history store: {}", error_label(e)));
  std::string at = git.git_dir.string();
  if (e.code == kGitLocked) {
    // The index lock of a process that was stopped says nothing of its
    // path; other locks are quoted.
    if (auto quoted = quoted_lock_file(e.text)) at = *quoted;
    else if (e.text.find("index is locked") != std::string::npos) at = (git.git_dir / "index.lock").string();
  }
  // The system's cause, where there is one, stands beside the history's own
  // words: a full disk says so as every other write does. A lock in the way
  // is named by the path; the library's errno says nothing more of it.
  IoError cause = IoError::other("the history could not be read or written");
  if (e.os_code != 0 && e.code != kGitLocked) {
    const IoError os = IoError::from_errno(e.os_code);
    cause.kind = os.kind;
    cause.os_code = os.os_code;
    cause.text += fmt::format(" ({})", os.text);
  }
  return CoreError::Io(std::move(at), std::move(cause));
}

CoreError history_unavailable() {
  return CoreError::Io("", IoError{IoKind::Other, 0, 0, "history is not available"});
}

namespace {
// Goes depth first and adds documents in binder order. `seen` holds folders as well as documents,
// so an entry reached twice is taken once and a folder that contains itself does not loop. Ids
// with no entry are passed over.
void walk_binder(const BinderIndex& index, const std::string& id, std::vector<std::string>& out,
                 std::set<std::string>& seen) {
  auto it = index.entries.find(id);
  if (it == index.entries.end() || !seen.insert(id).second) return;
  if (it->second.is_doc()) {
    out.push_back(id);
    return;
  }
  for (const std::string& child : it->second.children) walk_binder(index, child, out, seen);
}
}  // namespace

// Gives the order as the binder's tree, then the trash, then documents reachable from neither.
std::vector<std::string> doc_order(const BinderIndex& index) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  walk_binder(index, index.root, out, seen);
  for (const std::string& id : index.trash) walk_binder(index, id, out, seen);
  std::vector<std::string> rest;
  for (const auto& [id, entry] : index.entries) {
    if (entry.is_doc() && !seen.contains(id)) rest.push_back(id);
  }
  // Sorted by id, so that the order of this last group does not depend on how the map stores its
  // entries.
  std::sort(rest.begin(), rest.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Gives the id git would store for exactly these bytes, without writing anything. An empty text
// means that hashing failed.
std::string blob_id_of(std::string_view bytes) {
  git_oid oid;
  if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) < 0) return {};
  return oid_hex(oid);
}

// Owns the OpenSSL context and frees it, so copying is forbidden: two copies would free the same
// one. `ok` turns false at the first failure and stays so.
struct BlobIdStream::Digest {
  Digest() = default;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
};

// Git hashes a header before the content, so the full size must be known at the start and must
// equal the bytes added later, or the id will match no blob.
BlobIdStream::BlobIdStream(std::uint64_t size) : digest_(std::make_unique<Digest>()) {
  const std::string head = fmt::format("blob {}", size);
  // For five bytes the header is `blob 5` and a zero byte; the extra one in the length takes in
  // the string's own terminator.
  digest_->ok = digest_->ctx && EVP_DigestInit_ex(digest_->ctx, EVP_sha1(), nullptr) == 1 &&
                EVP_DigestUpdate(digest_->ctx, head.c_str(), head.size() + 1) == 1;
}

// Defined here because the unique pointer needs the complete Digest type to destroy it.
BlobIdStream::~BlobIdStream() = default;

// After a failure further pieces are ignored, so callers may add them all and look at the result
// of finish alone.
void BlobIdStream::add(std::string_view piece) {
  if (digest_->ok) digest_->ok = EVP_DigestUpdate(digest_->ctx, piece.data(), piece.size()) == 1;
}

// Gives the id once. A failure at any step gives an empty text, and so does a second call, since
// the context has been used up.
std::string BlobIdStream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!digest_->ok || EVP_DigestFinal_ex(digest_->ctx, out, &length) != 1 || length != GIT_OID_RAWSZ) return {};
  digest_->ok = false;
  git_oid oid;
  std::memcpy(oid.id, out, GIT_OID_RAWSZ);
  return oid_hex(oid);
}

// Without bytes there is nothing to compare and the answer is true. With bytes, a path not in
// `blobs` differs, and a listed one must have the same blob id.
bool same_blob_on_disk(const std::unordered_map<std::string, std::string>& blobs, std::string_view path,
                       const std::optional<std::string>& bytes) {
  if (!bytes) return true;
  auto it = blobs.find(std::string(path));
  if (it == blobs.end()) return false;
  return blob_id_of(*bytes) == it->second;
}

}  // namespace zazuv::history
