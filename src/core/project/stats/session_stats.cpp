/*
 * Builds the per-day series over every device's files, and the word and character counts of the
 * current session. Both calls hold the store while they work, because they combine files on disk
 * with rows still pending in memory. A session counted from midnight keeps the sums taken from the
 * files in the pending statistics, where a later call can find them instead of reading the files
 * again.
 */
#include "core/project/stats/session_stats.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::stats {
namespace {

std::string folder_entry(std::string_view name) { return std::string(kStatsFolder) + "/" + std::string(name); }

// A sum of -12 becomes 0, and one above 4294967295 becomes that maximum instead of wrapping round.
std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Zero padding makes text order equal to day order: 5 March 2024 gives 20240305, which sorts after
// 20240304.
std::string day_stamp(const LocalTime& t) {
  const CivilTime c = civil_of(t);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

// The entries of the statistics folder; none when it does not exist.
Result<std::vector<DirEntry>> stats_entries(const ProjectFiles& files) {
  const auto folder = TRY(project::stat(files, kStatsFolder));
  if (!folder) return std::vector<DirEntry>{};
  auto entries = TRY(project::list_dir(files, kStatsFolder));
  std::ranges::sort(entries, {}, &DirEntry::name);
  return entries;
}

// What this device wrote on the day that begins at start, from its current
// file and the parts finished on that day or later.
Result<std::pair<std::int64_t, std::int64_t>> written_on_day(const ProjectStore& store, const LocalTime& start) {
  std::pair<std::int64_t, std::int64_t> sums{0, 0};
  if (!store.device_id) return sums;
  const std::string& device = *store.device_id;
  std::vector<std::string> paths{device_file_path(device)};
  const std::string first_day = day_stamp(start);
  for (const DirEntry& e : TRY(stats_entries(store.files))) {
    // Parts stamped before the day are left unread: for a start on 5 March 2024, 20240304 is
    // skipped and 20240305 is read.
    const auto part = part_day(e.name);
    if (device_from_file_name(e.name) == device && part && *part >= first_day) paths.push_back(folder_entry(e.name));
  }
  for (const std::string& path : paths) {
    auto bytes = TRY(project::read_optional(store.files, path));
    if (!bytes) continue;
    const auto [w, c] = sum_day_rows(lossy_text(std::move(*bytes)), start);
    sums.first += w;
    sums.second += c;
  }
  return sums;
}

}  // namespace

Result<StatsSeries> series(ProjectHandle& handle, std::uint32_t days) {
  if (days < 1 || days > kMaxSeriesDays) return fail(CoreError::Invalid(fmt::format("days must be 1\u2013366, not {}", days)));
  StoreGuard store = project::lock_store_via_handle(handle);
  std::set<std::string> devices;
  std::vector<std::string> texts;
  for (const DirEntry& e : TRY(stats_entries(store->files))) {
    const auto device = device_from_file_name(e.name);
    if (!device || e.is_dir) continue;
    // One device can have a current file and several parts; the set counts it once, while each
    // file still adds its text.
    devices.insert(*device);
    texts.push_back(lossy_text(TRY(project::read_bytes(store->files, folder_entry(e.name)))));
  }
  const LocalTime now = store->clock->now();
  StatsSeries out = build_series(texts, peek_pending_rows(store->pending_stats), now, days);
  out.devices = static_cast<std::uint32_t>(devices.size());
  return out;
}

Result<SessionStatus> session_status(ProjectHandle& handle, SessionMode mode) {
  StoreGuard store = project::lock_store(handle);
  const LocalTime now = store->clock->now();
  PendingStats& pending = store->pending_stats;
  LocalTime start = pending.opened_at;
  std::pair<std::int64_t, std::int64_t> sums{pending.words_since_open, pending.chars_since_open};
  if (mode == SessionMode::midnight) {
    start = start_of_day(now);
    // These sums cover the files only. Pending rows are added separately below, so including them
    // here would count them twice.
    auto day = cached_day_values(pending, start);
    if (!day) {
      day = TRY(written_on_day(*store, start));
      pending.day_start = start;
      pending.day_words = day->first;
      pending.day_chars = day->second;
    }
    const auto [pw, pc] = pending_since(pending, start);
    sums = {day->first + pw, day->second + pc};
  }
  SessionStatus out;
  out.project = store::manuscript_counts(store->index);
  out.session = {clamp_u32(sums.first), clamp_u32(sums.second)};
  out.mode = mode;
  out.since = to_rfc3339(start);
  return out;
}

}  // namespace zazuv::stats
