/*
 * Builds the list of open conflicts from one listing of the conflict folder. Saved resolutions are
 * read first, and each one that reads takes the place of its copy. The remaining names are then
 * sorted out by entry_of: a copy with a record is described from that record, one without from its
 * own name. The index supplies current paths and titles, and the result is sorted at the end.
 */
#include "core/project/conflicts/conflict_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "core/project/conflicts/clash_name.hpp"
#include "core/project/conflicts/conflict_checks.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/conflicts/progress_record.hpp"

namespace zazuv::conflicts {
namespace {

// The last second of the year 9999: later numbers are no time a stamp can show.
constexpr std::uint64_t kLatestSeconds = 253402300799;

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What the helpers share during one scan. It holds references to the files and the index, so it
// must not outlive the call. `names` is complete before any helper runs, and `standing` is filled
// by the first pass and read by the second.
struct Listing {
  const ProjectFiles& files;
  const BinderIndex& index;
  std::set<std::string> names;
  std::set<std::string> standing;  // saved resolutions that read


  bool listed(const std::string& name) const { return names.contains(name); }
  std::string path(std::string_view name) const { return binder::join_path(kConflictsDir, name); }
};

// A saved resolution that does not read, or whose date does not, is only
// warned about: it must not hide every other conflict, and its copy is
// listed from its own record until the resolution is discarded.
Result<std::optional<ConflictEntry>> from_resolution(const Listing& l, const std::string& name) {
  const std::string bytes = TRY(project::read_bytes(l.files, l.path(name)));
  auto progress = json::read_text<Progress>(bytes);
  std::optional<stats::LocalTime> found;
  if (progress) found = stats::parse_rfc3339(progress->info.found_at);
  if (!found) {
    util::warn(fmt::format("{}/{} unreadable", kConflictsDir, name));
    return std::optional<ConflictEntry>();
  }
  ConflictEntry entry{std::move(progress->info), *found};
  // The saved state may be out of date, so it is dropped and worked out again from the record as
  // it is now. It stays absent when the copy or its record is gone.
  entry.info.notice_unread.reset();
  if (l.listed(entry.info.id)) {
    auto record = TRY(project::read_optional(l.files, l.path(entry.info.id + ".json")));
    if (record) entry.info.notice_unread = notice_state(l.files, l.names, entry.info.id, *record);
  }
  return entry;
}

// A recorded id wins even when the index no longer holds it. Otherwise the path is looked up, for
// a folder without its last part: "part/_folder.yaml" is looked up as "part".
std::optional<std::string> doc_id_for(const BinderIndex& index, const std::optional<std::string>& recorded,
                                      ConflictKind kind, std::string_view target) {
  if (recorded) return recorded;
  if (kind == ConflictKind::Doc) return store::id_by_path(index, target);
  if (kind == ConflictKind::Folder) return store::id_by_path(index, folder_of(target));
  return std::nullopt;
}

// The node's title comes first, then the file name of the path, then the fallback. An id the index
// lacks falls through to the path.
std::string title_for(const BinderIndex& index, const ConflictInfo& info, std::string_view fallback) {
  if (info.doc_id) {
    if (auto it = index.entries.find(*info.doc_id); it != index.entries.end()) return binder::node_title(it->second);
  }
  if (!info.path.empty()) return std::string(file_name_of(info.path));
  return std::string(fallback);
}

// A clash copy has no record, so source, owner and cause are fixed here. The path stays empty
// unless the index holds the id as a document.
std::optional<ConflictEntry> from_clash_copy(const Listing& l, const std::string& name, const stats::Clock& clock) {
  const auto clash = parse_clash_copy_name(name);
  if (!clash) return std::nullopt;
  ConflictEntry entry;
  ConflictInfo& info = entry.info;
  info.id = name;
  info.kind = ConflictKind::Doc;
  info.source = SyncSource::Zazuv;
  info.owner = ConflictOwner::Other;
  info.cause = ConflictCause::Clash;
  if (auto it = l.index.entries.find(clash->id); it != l.index.entries.end() && it->second.is_doc())
    info.path = it->second.path;
  // The limit is tested before the cast, since 18446744073709551615 would become -1. The name
  // carries no offset, so the clock's current one is used.
  entry.found = clash->number <= kLatestSeconds
                    ? stats::LocalTime{static_cast<std::int64_t>(clash->number), 0, clock.now().offset}
                    : stats::LocalTime{};
  info.found_at = stats::to_rfc3339(entry.found);
  info.doc_id = doc_id_for(l.index, std::nullopt, info.kind, info.path);
  // The label ends where ".{id}." first occurs: "Draft.{id}.17.theirs.md" falls back to the title
  // "Draft".
  const std::string marker = "." + clash->id + ".";
  info.title = title_for(l.index, info, std::string_view(name).substr(0, name.find(marker)));
  return entry;
}

Result<std::optional<ConflictEntry>> from_record(const Listing& l, const std::string& name) {
  const std::string record_name = name + ".json";
  auto bytes = TRY(project::read_optional(l.files, l.path(record_name)));
  if (!bytes) return std::optional<ConflictEntry>();
  auto record = read_sidecar(*bytes);
  if (!record) {
    util::warn(fmt::format("{}/{} unreadable", kConflictsDir, record_name));
    return std::optional<ConflictEntry>();
  }
  auto found = stats::parse_rfc3339(record->found_at);
  if (!found) return std::optional<ConflictEntry>();
  ConflictEntry entry;
  ConflictInfo& info = entry.info;
  entry.found = *found;
  info.id = name;
  // An empty target path gives the kind Other, even for the record of a document. The recorded id
  // is still shown as doc_id, and without a node for it the title becomes the copy's name.
  info.path = unicode::nfc(target_path(l.index, *record));
  info.kind = kind_of_path(info.path);
  info.source = record->source;
  info.owner = record->owner;
  info.cause = record->cause;
  info.found_at = record->found_at;
  info.notice_unread = notice_state(l.files, l.names, name, *bytes);
  info.doc_id = doc_id_for(l.index, record->id, info.kind, info.path);
  info.title = title_for(l.index, info, name);
  return entry;
}

bool is_resolution_name(std::string_view name) { return name.starts_with(".resolve-") && name.ends_with(".json"); }

// The order matters: files that only serve a conflict are dropped before the rest is taken for a
// copy. A record whose copy is gone reaches from_clash_copy, which refuses it for not ending in
// ".md".
Result<std::optional<ConflictEntry>> entry_of(const Listing& l, const std::string& name, const stats::Clock& clock) {
  if (name.starts_with(".notice-")) return std::optional<ConflictEntry>();
  if (is_resolution_name(name)) return std::optional<ConflictEntry>();
  // A resolution's name holds only a hash of the conflict id, so the test goes from the copy's
  // name to the resolution's.
  if (l.standing.contains(resolution_file_name(name))) return std::optional<ConflictEntry>();
  // The 5 is the length of ".json"; this is the record of a listed copy and is read along with it.
  if (name.ends_with(".json") && l.listed(name.substr(0, name.size() - 5))) return std::optional<ConflictEntry>();
  if (!l.listed(name + ".json")) return from_clash_copy(l, name, clock);
  return from_record(l, name);
}

}  // namespace

// Without an id, or for a kind other than document and folder, the recorded path stands. A folder
// recorded as "a/_folder.yaml" whose node now lies at "b/c" gives "b/c/_folder.yaml".
std::string target_path(const BinderIndex& index, const Sidecar& record) {
  const ConflictKind kind = kind_of_path(record.path);
  if (!record.id || (kind != ConflictKind::Doc && kind != ConflictKind::Folder)) return record.path;
  const bool folder = kind == ConflictKind::Folder;
  if (auto it = index.entries.find(*record.id); it != index.entries.end()) {
    // Equal means the kinds differ: a document node for a folder record (true, true), or a folder
    // node for a document record (false, false).
    if (it->second.is_doc() == folder) return {};
    return folder ? binder::join_path(it->second.path, "_folder.yaml") : it->second.path;
  }
  // With no node under the id, the recorded path is kept only if id_by_path gives this same id for
  // it. A folder is looked up by its own path, not by that of its "_folder.yaml".
  const std::string_view owner = folder ? folder_of(record.path) : std::string_view(record.path);
  return store::id_by_path(index, owner) == record.id ? record.path : std::string();
}

Result<std::vector<ConflictEntry>> scan_conflict_folder(const ProjectFiles& files, const BinderIndex& index,
                                                        const stats::Clock& clock) {
  std::vector<ConflictEntry> out;
  auto folder = TRY(project::stat(files, kConflictsDir));
  if (!folder) return out;
  Listing listing{files, index, {}, {}};
  for (const DirEntry& e : TRY(project::list_dir(files, kConflictsDir)))
    if (!e.is_dir) listing.names.insert(e.name);
  // A pass of its own, because a copy's name can sort before ".resolve-" and would be listed twice
  // if `standing` were still incomplete.
  for (const std::string& name : listing.names) {
    if (!is_resolution_name(name)) continue;
    auto entry = TRY(from_resolution(listing, name));
    if (!entry) continue;
    // Only resolutions that read are added, so the copy of an unreadable one is still listed in
    // the second pass.
    listing.standing.insert(name);
    out.push_back(std::move(*entry));
  }
  for (const std::string& name : listing.names) {
    auto entry = TRY(entry_of(listing, name, clock));
    if (entry) out.push_back(std::move(*entry));
  }
  // The ids settle equal times, which keeps the order the same from one scan to the next.
  std::ranges::sort(out, [](const ConflictEntry& a, const ConflictEntry& b) {
    if (a.found != b.found) return a.found < b.found;
    return a.info.id < b.info.id;
  });
  return out;
}

}  // namespace zazuv::conflicts
