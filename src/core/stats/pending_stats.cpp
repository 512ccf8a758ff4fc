/*
 * Gathers word and character changes per document and minute until they can be written as rows. A
 * change goes into the document's open entry; once the minute is over, the entry leaves as a row,
 * and rows whose write failed wait in the buffer to go out with the next batch. The totals since
 * opening and the cached day totals are kept apart from this flow, so taking or returning rows
 * does not alter them.
 */
#include "core/stats/pending_stats.hpp"

#include <algorithm>
#include <cstdlib>

namespace zazuv::stats {

namespace {

// Orders by time, then document id; equal keys keep the order they came in.
void sort_rows(std::vector<StatsRow>& rows) {
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(), [](const StatsRow& a, const StatsRow& b) {
    if (a.ts != b.ts) return a.ts < b.ts;
    return a.doc_id < b.doc_id;
  });
}

StatsRow row_of(const std::string& id, const MinuteEntry& e) {
  return StatsRow{e.minute, id, e.chars, e.words};
}

}  // namespace

PendingStats new_pending(const LocalTime& opened_at) {
  PendingStats p;
  p.opened_at = opened_at;
  return p;
}

std::vector<StatsRow> swap_pending_deltas(PendingStats& p, const std::string& doc_id,
                                          std::int64_t words, std::int64_t chars,
                                          const LocalTime& now) {
  const LocalTime minute = truncate_to_minute(now);
  std::vector<StatsRow> out = std::move(p.rows);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  p.rows.clear();
  for (auto it = p.by_doc.begin(); it != p.by_doc.end();) {
    // Any other minute counts as finished, also a later one after the clock was set back. With an
    // entry at 10:04 and a change at 10:05, the 10:04 entry leaves as a row.
    if (it->second.minute != minute) {
      out.push_back(row_of(it->first, it->second));
      it = p.by_doc.erase(it);
    } else {
      ++it;
    }
  }
  sort_rows(out);
  // A zero change opens no entry, which lets drain_pending_deltas pass an empty id just to flush
  // finished minutes.
  if (words != 0 || chars != 0) {
    p.words_since_open += words;
    p.chars_since_open += chars;
    auto [it, fresh] = p.by_doc.try_emplace(doc_id, MinuteEntry{minute, 0, 0});
    (void)fresh;
    it->second.words += words;
    it->second.chars += chars;
  }
  return out;
}

std::vector<StatsRow> drain_pending_deltas(PendingStats& p, const LocalTime& now) {
  return swap_pending_deltas(p, std::string(), 0, 0, now);
}

// Unlike the swap, this also takes the minute still running; a later change in that minute starts
// a new entry and so a second row.
std::vector<StatsRow> take_pending_rows(PendingStats& p) {
  std::vector<StatsRow> out = std::move(p.rows);
  p.rows.clear();
  for (const auto& [id, e] : p.by_doc) out.push_back(row_of(id, e));
  p.by_doc.clear();
  sort_rows(out);
  return out;
}

// The rows were counted in the since-open totals when first added, so those are left alone here.
void return_rows(PendingStats& p, std::vector<StatsRow> rows) {
  p.rows.insert(p.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

std::vector<StatsRow> peek_pending_rows(const PendingStats& p) {
  std::vector<StatsRow> out = p.rows;
  for (const auto& [id, e] : p.by_doc) out.push_back(row_of(id, e));
  return out;
}

std::pair<std::int64_t, std::int64_t> pending_since(const PendingStats& p, const LocalTime& start) {
  std::int64_t words = 0, chars = 0;
  for (const auto& [id, e] : p.by_doc) {
    if (e.minute >= start) words += e.words, chars += e.chars;
  }
  for (const StatsRow& r : p.rows) {
    if (r.ts >= start) words += r.words, chars += r.chars;
  }
  return {words, chars};
}

void add_to_session(PendingStats& p, const std::vector<StatsRow>& rows) {
  // Without a day being shown there is no total to keep.
  if (!p.day_start) return;
  LocalTime end = *p.day_start;
  if (__builtin_add_overflow(end.seconds, std::int64_t{86400}, &end.seconds)) std::abort();
  for (const StatsRow& r : rows) {
    // The range is half open: a row exactly 86400 seconds after the start is left out.
    if (r.ts >= *p.day_start && r.ts < end) {
      p.day_words += r.words;
      p.day_chars += r.chars;
    }
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> cached_day_values(const PendingStats& p,
                                                                       const LocalTime& start) {
  // The cached totals answer only for the exact instant they were gathered for.
  if (!p.day_start || *p.day_start != start) return std::nullopt;
  return std::make_pair(p.day_words, p.day_chars);
}

}  // namespace zazuv::stats
