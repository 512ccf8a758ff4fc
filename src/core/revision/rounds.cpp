/*
 * Keeps revision rounds as folders on disk: starting one copies the manuscript bodies into a
 * numbered folder, ending removes the listed rounds, and a comparison diffs one baseline with the
 * saved document. The folders are the source of truth, and listing them decides which rounds exist
 * and which number comes next. A round counts only once its record can be read, so the record is
 * written after the baselines. Starting and ending hold the store lock and then the write lock
 * while they change the folders, and empty the cached rounds before the first change.
 */
#include "core/revision/rounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/diff/diff.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/copy_name.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "core/revision/round_file.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::revision {

std::string round_folder_path(std::uint32_t n) { return fmt::format("{}/r{}", kRevisionsFolder, n); }

std::optional<std::uint32_t> round_number_of(std::string_view name) {
  // Refusing a leading zero leaves one folder name per number, the one round_folder_path writes:
  // "r12" gives 12, while "r012", "r0" and a bare "r" give nothing.
  if (name.size() < 2 || name[0] != 'r' || name[1] == '0') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  // The digits are already checked, so what can still fail here is the range: "r4294967296" is one
  // past 32 bits and gives nothing.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

bool is_baseline_name(std::string_view name) {
  constexpr std::string_view md = ".md";
  if (!name.ends_with(md) || name.starts_with('.') || name.ends_with(".zazuv-tmp")) return false;
  // The id is what stands before the ending: "abc.md" tests "abc". A bare ".md" has already failed
  // as a hidden name.
  if (!ids::is_valid_id(name.substr(0, name.size() - md.size()))) return false;
  return !conflicts::base_name_of_copy(name).has_value();
}

namespace {

std::string baseline_path(std::uint32_t n, std::string_view id) {
  return fmt::format("{}/{}.md", round_folder_path(n), id);
}

// Returns its own string because the split body may point into `text`, which callers drop. Without
// the front matter, a change to metadata alone does not show up as a text change.
std::string body_of(std::string_view text) { return std::string(frontmatter::split_lenient(text).body); }

// Adds the round of folder r<n> when its record is there and sound.
Result<void> add_round(const ProjectFiles& files, std::uint32_t n, std::vector<RevisionRound>& rounds) {
  auto text = TRY(project::read_optional(files, round_folder_path(n) + "/round.yaml"));
  if (!text) return {};
  auto file = parse_round_file(*text);
  // The number in the record must match the folder: a copy of r2 renamed to r3 still says "round:
  // 2" and is not listed.
  if (!file || file->round != n) return {};
  std::string started = unicode::trim_white_space(file->started);
  if (!started.empty()) rounds.push_back(RevisionRound{n, std::move(started), file->docs});
  return {};
}

RevisionStatus with_current(std::vector<RevisionRound> rounds) {
  // Sorted as numbers, since by name "r10" would come before "r2". The current round is read from
  // the back, so this has to come first.
  std::sort(rounds.begin(), rounds.end(), [](const auto& a, const auto& b) { return a.n < b.n; });
  RevisionStatus status{std::move(rounds), std::nullopt};
  if (!status.rounds.empty()) status.current = status.rounds.back().n;
  return status;
}

}  // namespace

Result<RevisionStatus> read_status(const ProjectFiles& files) {
  auto folder = TRY(project::stat(files, kRevisionsFolder));
  if (!folder || !folder->is_dir) return RevisionStatus{};
  auto entries = TRY(project::list_dir(files, kRevisionsFolder));
  std::vector<RevisionRound> rounds;
  for (const DirEntry& entry : entries) {
    auto n = round_number_of(entry.name);
    if (!n || !entry.is_dir) continue;
    TRY(add_round(files, *n, rounds));
  }
  return with_current(std::move(rounds));
}

Result<RevisionStatus> status(ProjectHandle& handle) {
  auto store = project::lock_store(handle);
  return read_status(store->files);
}

Result<void> remove_tree(ProjectFiles& files, std::string_view rel) {
  const std::string prefix = std::string(kRevisionsFolder) + "/";
  // The size check refuses the bare prefix, which would otherwise remove the whole revisions
  // folder.
  if (!rel.starts_with(prefix) || rel.size() == prefix.size())
    return fail(CoreError::Invalid(fmt::format("refused to remove {}", project::display_path(files, rel))));
  // Walks the segments between slashes and refuses one that is exactly "..": "r1/../x" fails,
  // "r1/a..b" passes. The last segment ends at the text's end, which puts `at` past the size and
  // stops the loop.
  for (std::size_t at = 0; at <= rel.size();) {
    std::size_t slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    if (rel.substr(at, slash - at) == "..")
      return fail(CoreError::Invalid(fmt::format("refused to remove {}", project::display_path(files, rel))));
    at = slash + 1;
  }
  // A link is removed itself, never followed into.
  if (TRY(project::is_link(files, rel))) return project::remove_link(files, rel);
  auto entry = TRY(project::stat(files, rel));
  if (!entry) return {};
  if (!entry->is_dir) return project::remove_file(files, rel);
  auto children = TRY(project::list_dir(files, rel));
  // Files and links first, then the folders below, then this one.
  for (int pass = 0; pass < 2; ++pass) {
    for (const DirEntry& child : children) {
      if (child.is_dir != (pass == 1)) continue;
      // The recursive call checks the child's path again and tests it for a link before listing
      // it.
      TRY(remove_tree(files, fmt::format("{}/{}", rel, child.name)));
    }
  }
  return project::remove_dir(files, rel);
}

namespace {

struct Baseline {
  std::string name;  // "<id>.md"
  std::string body;
};

// Reads all bodies into memory before the round folder is touched, so a document that cannot be
// read fails the start without leaving a partial round.
Result<std::vector<Baseline>> collect_baselines(const ProjectStore& store) {
  std::vector<Baseline> out;
  for (const std::string& id : binder::manuscript_doc_ids(store.index)) {
    const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
    std::string text = TRY(project::read_bytes(store.files, entry->path));
    out.push_back({id + ".md", body_of(text)});
  }
  return out;
}

// A folder left by a start that stopped half way keeps only the names the
// new round writes again; anything else in it goes.
Result<void> prepare_round_folder(ProjectFiles& files, const std::string& folder,
                                  const std::vector<Baseline>& baselines) {
  TRY(project::create_dir_all(files, kRevisionsFolder));
  auto existing = TRY(project::stat(files, folder));
  if (!existing || !existing->is_dir) return project::create_dir_all(files, folder);
  std::set<std::string, std::less<>> keep;
  for (const Baseline& b : baselines) keep.insert(b.name);
  // The kept names all end in ".md", so an old round.yaml goes too and the folder stays unlisted
  // until the new record is written. With a.md, b.md and round.yaml left over and new baselines
  // a.md and c.md, only a.md stays, to be overwritten.
  for (const std::string& name : TRY(project::list_dir_names(files, folder))) {
    if (!keep.contains(name)) TRY(remove_tree(files, folder + "/" + name));
  }
  return {};
}

}  // namespace

Result<RevisionStatus> start_round(ProjectHandle& handle) {
  auto store = project::lock_store(handle);
  // From the status read to the round record: another program starting a
  // round at the same time takes the next number instead of writing over
  // this one, and the baselines show the manuscript at one moment: no
  // other program's write lands between two of them.
  const project::WriteLock lock = TRY(project::lock_writes(store->files, kRevisionsFolder));
  RevisionStatus before = TRY(read_status(store->files));
  // Adding one to the largest number would wrap to 0, and "r0" is not accepted as a round folder.
  if (before.current == std::numeric_limits<std::uint32_t>::max())
    return fail(CoreError::Invalid("no further revision round can be numbered"));
  // One past the highest listed round, so gaps are not filled: 1, 2 and 5 give 6. A folder without
  // a sound record is not counted, so its number can come up again.
  const std::uint32_t n = before.current ? *before.current + 1 : 1;
  std::vector<Baseline> baselines = TRY(collect_baselines(*store));
  const std::string folder = round_folder_path(n);
  TRY(prepare_round_folder(store->files, folder, baselines));
  // Emptied before the first write, so a start that fails half way leaves no cached round behind
  // either.
  store->revision_cache.rounds.clear();
  for (const Baseline& b : baselines) TRY(project::write_file(store->files, folder + "/" + b.name, b.body));
  RoundFile record{n, stats::to_rfc3339(store->clock->now()), static_cast<std::uint32_t>(baselines.size())};
  // Must stay the last write: until the record is there the folder is not listed, and a start that
  // stopped earlier has its number taken again by the next one.
  TRY(project::write_file(store->files, folder + "/round.yaml", render_round_file(record)));
  util::warn(fmt::format("revision {} started ({} baselines)", n, baselines.size()));
  return read_status(store->files);
}

Result<RevisionEnded> end_revision(ProjectHandle& handle) {
  auto history = history::lock_history(handle);
  // The lambda limits the store lock to this read; it has to be released before the checkpoint
  // below.
  RevisionStatus status = TRY([&] {
    auto store = project::lock_store(handle);
    return read_status(store->files);
  }());
  if (status.rounds.empty()) return RevisionEnded{std::nullopt, std::move(status)};
  // The checkpoint (statistics flushed first) is made without the store
  // lock; with no open history it gives no version.
  std::optional<Version> checkpoint = TRY(history::checkpoint_always_if_open(handle, CheckpointReason::before_revision_end));
  auto store = project::lock_store(handle);
  // Taken after the checkpoint, never around it. The rounds are listed
  // again under it: a round another program started meanwhile goes too,
  // never one half written.
  const project::WriteLock lock = TRY(project::lock_writes(store->files, kRevisionsFolder));
  store->revision_cache.rounds.clear();
  RevisionStatus now = TRY(read_status(store->files));
  // Goes by the listing, so a folder without a sound record stays until a start reaches its
  // number. A failure stops here and leaves the later rounds in place.
  for (const RevisionRound& round : now.rounds) TRY(remove_tree(store->files, round_folder_path(round.n)));
  util::warn("revising finished: every round removed");
  RevisionStatus after = TRY(read_status(store->files));
  return RevisionEnded{std::move(checkpoint), std::move(after)};
}

Result<Diff> compare_with_round(ProjectHandle& handle, std::string_view id, std::uint32_t round,
                                DiffGranularity granularity) {
  std::string old_text;
  std::string new_text;
  {
    // The block ends the store lock before the diff, which works on the two copied strings alone.
    auto store = project::lock_store(handle);
    RevisionStatus status = TRY(read_status(store->files));
    auto found = std::find_if(status.rounds.begin(), status.rounds.end(),
                              [&](const RevisionRound& r) { return r.n == round; });
    // Checked before the baseline is read, because a missing baseline counts as empty text and an
    // unknown round would look like a wholly new document.
    if (found == status.rounds.end()) return fail(CoreError::NotFound(fmt::format("revision {}", round)));
    const IndexEntry* entry = TRY(store::node_by_id(store->index, id));
    if (!entry->is_doc()) return fail(CoreError::Invalid(fmt::format("{} is a folder", id)));
    // No baseline: the document was made during the round.
    old_text = TRY(project::read_optional(store->files, baseline_path(round, id))).value_or("");
    auto text = TRY(project::read_optional(store->files, entry->path));
    if (!text) return fail(CoreError::NotFound(std::string(id)));
    // Only this side needs its front matter split off; the baseline was stored as a body.
    new_text = body_of(*text);
  }
  return diff::diff_with_counts(old_text, new_text, granularity);
}

}  // namespace zazuv::revision
