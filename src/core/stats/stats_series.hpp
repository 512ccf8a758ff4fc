#pragma once
// Words and characters written per day, and the writing streaks, summed
// from the rows of statistics files and the rows still pending.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "core/stats/local_time.hpp"
#include "core/stats/stats_row.hpp"

namespace zazuv {

struct DayStat {
  std::string date;  // "%Y-%m-%d"
  std::int32_t words = 0;
  std::int32_t chars = 0;
  bool operator==(const DayStat&) const = default;
};

struct Streak {
  std::uint32_t current = 0;
  std::uint32_t longest = 0;
  bool operator==(const Streak&) const = default;
};

struct StatsSeries {
  std::vector<DayStat> days;  // oldest first, the last one today
  std::string today;
  Streak streak;
  std::uint32_t devices = 0;
  bool operator==(const StatsSeries&) const = default;
};

constexpr auto json_record(std::type_identity<DayStat>) {
  return json::record<DayStat>("DayStat", json::field("date", &DayStat::date), json::field("words", &DayStat::words),
                               json::field("chars", &DayStat::chars));
}
constexpr auto json_record(std::type_identity<Streak>) {
  return json::record<Streak>("Streak", json::field("current", &Streak::current),
                              json::field("longest", &Streak::longest));
}
constexpr auto json_record(std::type_identity<StatsSeries>) {
  return json::record<StatsSeries>("StatsSeries", json::field("days", &StatsSeries::days),
                                   json::field("today", &StatsSeries::today),
                                   json::field("streak", &StatsSeries::streak),
                                   json::field("devices", &StatsSeries::devices));
}

namespace stats {

inline constexpr std::uint32_t kMaxSeriesDays = 366;

// Summed (words, chars) per calendar day, keyed by days since 1970-01-01.
// A row counts on its own local date (the offset it was written with).
using DaySums = std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>;

bool is_writing_day(std::int64_t words, std::int64_t chars);
void add_row(DaySums& sums, const StatsRow& row);
// Every row of a file text; lines that do not parse are skipped.
void add_rows_text(DaySums& sums, std::string_view text);

// The series without its device count; `days` is 1 to 366.
StatsSeries build_series(const std::vector<std::string>& file_texts, const std::vector<StatsRow>& pending,
                         const LocalTime& now, std::uint32_t days);
// The sums of a file's rows at or after start and before start plus a day.
std::pair<std::int64_t, std::int64_t> sum_day_rows(std::string_view text, const LocalTime& start);

// The text with invalid UTF-8 read as U+FFFD.
std::string lossy_text(std::string bytes);

}  // namespace stats
}  // namespace zazuv
