/*
 * Answers the history view's questions without writing versions or files. The queries take the
 * history lock, reach the open repository through the service on the handle, and read commits
 * along the first-parent chain or the documents in one commit's tree. Where the live project
 * matters, they also read the store's index under the store lock. When both locks are held
 * together, the history lock comes first; otherwise one is released before the other is taken.
 * Repository failures become project errors on the way out.
 */
#include "core/history/service/queries.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/diff/diff.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/history_service.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/history_hooks.hpp"

namespace zazuv::history {

namespace {

template <typename T>
Result<T> or_history_error(const GitHistory& git, GitResult<T> r) {
  if (!r) return fail(history_error(r.error(), git));
  return std::move(*r);
}

// Keeps a difference worked out in 64 bits within the record's 32-bit field: 3,000,000,000 becomes
// 2,147,483,647 instead of wrapping to a negative number.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Malformed text fails in the parse; a well-formed id that names no commit gives NotFound. The
// callers hold the history lock, since this reads the repository.
Result<std::string> existing_version(GitHistory& h, std::string_view text) {
  std::string id = TRY(parse_version_id(text));
  if (!commit_exists(h, id)) return fail(CoreError::NotFound(std::string(kThatVersion)));
  return id;
}

// Works in two passes over the chain, newest first: find the document in each version, then keep
// the versions where it differs from the next older one.
Result<std::vector<Version>> list_document_versions(ProjectHandle& handle, const std::string& doc_id) {
  std::string path;
  {
    // The store lock ends with this block. Holding it while waiting for the history lock would
    // reverse the order list_changes uses, and the two could deadlock.
    StoreGuard store = project::lock_store_via_handle(handle);
    const IndexEntry* node = TRY(store::node_by_id(store->index, doc_id));
    if (!node->is_doc()) return fail(CoreError::Invalid(fmt::format("{} is a folder", doc_id)));
    path = node->path;
  }
  std::unique_lock lock = lock_history(handle);
  GitHistory& git = *TRY(require_history(handle));
  const std::vector<std::string> chain = TRY(or_history_error(git, first_parent_chain(git)));
  std::vector<std::optional<TreeDoc>> found;
  found.reserve(chain.size());
  // The path to look under follows the document back in time: it starts at today's path and
  // becomes the last one found, so a rename is picked up on the way. A version without the
  // document leaves it as it was.
  std::optional<std::string> expected = path;
  for (const std::string& commit : chain) {
    const std::string tree = TRY(or_history_error(git, commit_tree_id(git, commit)));
    std::optional<TreeDoc> doc = TRY(or_history_error(git, find_doc_in_version(git, tree, doc_id, expected)));
    if (doc) expected = doc->path;
    found.push_back(std::move(doc));
  }
  struct Listed {
    Version v;
    Counts counts;
  };
  std::vector<Listed> listed;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::optional<TreeDoc>& here = found[i];
    const std::optional<TreeDoc> older = i + 1 < chain.size() ? found[i + 1] : std::nullopt;
    // The first test catches the document appearing or vanishing. Past it both sides are present
    // or both absent, so checking `here` is enough before `older` is dereferenced. The oldest
    // version has no older side and counts as changed only if it holds the document.
    const bool changed = here.has_value() != older.has_value() ||
                         (here && (here->path != older->path || here->blob != older->blob));
    const VersionDetails details = TRY(or_history_error(git, read_version_cached(git, chain[i])));
    // Snapshots stay in the list even when the document is the same in them, or missing from them.
    if (!changed && details.kind != VersionKind::snapshot) continue;
    Counts counts;
    if (here) counts = TRY(or_history_error(git, blob_doc_summary(git, here->blob))).counts;
    Version v = record_of(details, std::nullopt);
    v.counts = counts;
    v.absent = !here;
    listed.push_back(Listed{std::move(v), counts});
  }
  std::vector<Version> out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // The delta is taken against the next listed version, not the next in the chain; those skipped
    // between have the same blob or lack the document too. With 120 words listed above 100, the
    // newer row shows +20, and the oldest row is measured against empty counts.
    const Counts older = i + 1 < listed.size() ? listed[i + 1].counts : Counts{};
    Version v = std::move(listed[i].v);
    v.delta = CountsDelta{clamp32(std::int64_t{v.counts.words} - older.words),
                          clamp32(std::int64_t{v.counts.chars} - older.chars)};
    out.push_back(std::move(v));
  }
  return out;
}

std::string file_title(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

Result<HistoryStatus> read_status(ProjectHandle& handle) {
  std::unique_lock lock = lock_history(handle);
  const std::uint64_t count = change_count(handle);
  HistoryStatus status;
  HistoryService* service = service_of(handle);
  if (!service || !service->git) {
    // History being off is a successful reply with `enabled` false and the reason in `error`, not
    // a failed call.
    status.error = service ? service->off_reason : std::string(kNotSetUp);
    return status;
  }
  GitHistory& git = *service->git;
  status.enabled = true;
  status.location = git.per_device ? HistoryLocation::device : HistoryLocation::project;
  status.git_dir = git.git_dir.string();
  if (const auto head = head_commit_id(git)) status.last = TRY(or_history_error(git, version_record(git, *head)));
  {
    std::lock_guard trouble(service->trouble_mutex);
    if (service->trouble) {
      status.error = *service->trouble;
      status.trouble = HistoryTrouble{HistoryTrouble::Store{}};
    }
  }
  {
    std::lock_guard activity(service->activity_mutex);
    // Pending if the dirty flag is set or the change counter has moved from the value recorded for
    // the last version.
    status.pending = service->activity.dirty || count != service->activity.versioned;
  }
  return status;
}

Result<std::vector<Version>> list_versions(ProjectHandle& handle, const std::optional<std::string>& doc_id) {
  if (doc_id) return list_document_versions(handle, *doc_id);
  std::unique_lock lock = lock_history(handle);
  GitHistory& git = *TRY(require_history(handle));
  const std::vector<std::string> chain = TRY(or_history_error(git, first_parent_chain(git)));
  std::vector<Version> out;
  out.reserve(chain.size());
  for (const std::string& commit : chain) out.push_back(TRY(or_history_error(git, version_record(git, commit))));
  return out;
}

// Rows come in two groups: documents in the project now, in binder order, then those only the
// version has, sorted by path.
Result<std::vector<VersionDoc>> list_changes(ProjectHandle& handle, std::string_view version) {
  const std::string parsed = TRY(parse_version_id(version));
  std::unique_lock lock = lock_history(handle);
  GitHistory& git = *TRY(require_history(handle));
  const std::string commit = TRY(existing_version(git, parsed));
  const std::string tree = TRY(or_history_error(git, commit_tree_id(git, commit)));
  struct Then {
    std::string path;
    DocSummary summary;
  };
  std::map<std::string, Then> then;
  for (const TreeDoc& d : TRY(or_history_error(git, version_docs(git, tree)))) {
    then.emplace(d.id, Then{d.path, TRY(or_history_error(git, blob_doc_summary(git, d.blob)))});
  }
  std::vector<VersionDoc> out;
  std::set<std::string> seen;
  {
    // Taken while the history lock is still held; this order must stay the same wherever both are
    // held.
    StoreGuard store = project::lock_store_via_handle(handle);
    for (const std::string& id : doc_order(store->index)) {
      auto entry = store->index.entries.find(id);
      if (entry == store->index.entries.end() || !entry->second.is_doc()) continue;
      seen.insert(id);
      const DocEntry& doc = *entry->second.doc();
      auto old = then.find(id);
      // Only the hash decides, so a document moved to another path with an equal hash gives no
      // row.
      if (old != then.end() && old->second.summary.hash == doc.hash) continue;
      VersionDoc row;
      row.id = id;
      row.title = binder::node_title(entry->second);
      row.path = entry->second.path;
      // A document the version lacks keeps `then` unset, just as a vanished one below keeps `now`
      // unset.
      if (old != then.end()) row.then = old->second.summary.counts;
      row.now = doc.counts;
      out.push_back(std::move(row));
    }
  }
  std::vector<std::pair<std::string, std::string>> gone;  // path, id
  for (const auto& [id, t] : then) {
    if (!seen.contains(id)) gone.emplace_back(t.path, id);
  }
  std::sort(gone.begin(), gone.end());
  for (const auto& [path, id] : gone) {
    const Then& t = then.at(id);
    VersionDoc row;
    row.id = id;
    // A missing or blank title falls back to the file name: "part/one.md" gives "one".
    row.title = t.summary.title && !blank(*t.summary.title) ? *t.summary.title : file_title(path);
    row.path = path;
    row.then = t.summary.counts;
    out.push_back(std::move(row));
  }
  return out;
}

// An absent document is a successful empty optional; only failed reads are errors. The front
// matter is split off.
Result<std::optional<std::string>> body_at_version(GitHistory& h, const std::string& commit, std::string_view doc_id) {
  const std::string tree = TRY(or_history_error(h, commit_tree_id(h, commit)));
  const std::optional<TreeDoc> doc = TRY(or_history_error(h, find_doc_in_version(h, tree, doc_id, std::nullopt)));
  if (!doc) return std::optional<std::string>();
  const std::string text = TRY(or_history_error(h, read_blob_text(h, doc->blob)));
  return std::optional<std::string>(std::string(frontmatter::split_lenient(text).body));
}

Result<Diff> compare_versions(ProjectHandle& handle, std::string_view doc_id, std::string_view from,
                              const std::optional<std::string>& to, DiffGranularity granularity) {
  const std::string from_id = TRY(parse_version_id(from));
  std::optional<std::string> to_id;
  if (to) to_id = TRY(parse_version_id(*to));
  std::optional<std::string> old_text;
  std::optional<std::string> new_text;
  {
    std::unique_lock lock = lock_history(handle);
    GitHistory& git = *TRY(require_history(handle));
    // Both ids are checked before any body is read, so an unknown version is reported as such.
    TRY(existing_version(git, from_id));
    if (to_id) TRY(existing_version(git, *to_id));
    old_text = TRY(body_at_version(git, from_id, doc_id));
    if (to_id) new_text = TRY(body_at_version(git, *to_id, doc_id));
  }
  if (!to_id) {
    StoreGuard store = project::lock_store_via_handle(handle);
    auto entry = store->index.entries.find(std::string(doc_id));
    // Without `to`, the newer side is the body in the index; an unknown id or a folder leaves it
    // unset.
    if (entry != store->index.entries.end() && entry->second.is_doc()) new_text = entry->second.doc()->body;
  }
  // Only a document missing on both sides is an error. Missing on one side, it is compared with
  // empty text and shows as wholly added or removed.
  if (!old_text && !new_text) return fail(CoreError::NotFound(std::string(doc_id)));
  return diff::diff_with_counts(old_text.value_or(""), new_text.value_or(""), granularity);
}

}  // namespace zazuv::history
