#pragma once
// The buffer of word and character changes not yet written to the device's
// statistics file. Every operation runs under the project store's lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/stats/local_time.hpp"
#include "core/stats/stats_row.hpp"

namespace zazuv::stats {

struct MinuteEntry {
  LocalTime minute;
  std::int64_t words = 0;
  std::int64_t chars = 0;
};

struct PendingStats {
  std::vector<StatsRow> rows;  // handed back after a failed write
  LocalTime opened_at;
  std::int64_t words_since_open = 0;
  std::int64_t chars_since_open = 0;
  std::map<std::string, MinuteEntry> by_doc;
  std::optional<LocalTime> day_start;
  std::int64_t day_words = 0;
  std::int64_t day_chars = 0;
};

PendingStats new_pending(const LocalTime& opened_at);

// Finishes the minutes that are over (handing them back as rows) and adds one
// change to the current minute of the document.
std::vector<StatsRow> swap_pending_deltas(PendingStats& p, const std::string& doc_id,
                                          std::int64_t words, std::int64_t chars,
                                          const LocalTime& now);
std::vector<StatsRow> drain_pending_deltas(PendingStats& p, const LocalTime& now);
std::vector<StatsRow> take_pending_rows(PendingStats& p);
void return_rows(PendingStats& p, std::vector<StatsRow> rows);
std::vector<StatsRow> peek_pending_rows(const PendingStats& p);
// (words, chars) of what is pending at or after start.
std::pair<std::int64_t, std::int64_t> pending_since(const PendingStats& p, const LocalTime& start);
// Adds rows just written to the cached totals of the day being shown.
void add_to_session(PendingStats& p, const std::vector<StatsRow>& rows);
std::optional<std::pair<std::int64_t, std::int64_t>> cached_day_values(const PendingStats& p,
                                                                       const LocalTime& start);

}  // namespace zazuv::stats
