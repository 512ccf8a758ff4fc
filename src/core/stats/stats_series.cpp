/*
 * Sums rows per local day and derives the daily series and the writing streaks from the sums.
 * Texts of statistics files and rows still pending are added into the same day sums, so a day
 * gathers changes from all of them. Days are plain day numbers since 1970-01-01, which makes
 * neighbouring days differ by exactly 1; they become date texts only in the result.
 */
#include "core/stats/stats_series.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace zazuv::stats {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

// The day follows the offset stored with the time, so a row stays on the date its writer saw even
// when read in another zone.
std::int64_t day_of(const LocalTime& t) {
  const CivilTime c = civil_of(t);
  return days_from_civil(c.year, c.month, c.day);
}

std::string date_text(std::int64_t day) {
  const CivilTime c = civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// Sums are 64-bit but the series holds 32-bit values; larger ones stop at the limit and do not
// wrap.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Lines that do not parse, such as the header, are skipped. A last line without a line feed is
// still read.
template <typename Each>
void each_row(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (auto row = parse_stats_row(line)) each(*row);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool writing(const DaySums& sums, std::int64_t day) {
  const auto it = sums.find(day);
  return it != sums.end() && is_writing_day(it->second.first, it->second.second);
}

std::uint32_t current_streak(const DaySums& sums, std::int64_t today) {
  // A day without writing so far today does not end the streak. With writing on days 8 and 9 and
  // today being 10, counting starts at 9 and gives 2.
  std::int64_t day = writing(sums, today) ? today : today - 1;
  std::uint32_t n = 0;
  // Bounded by the number of writing days in the sums.
  while (writing(sums, day)) {
    ++n;
    --day;
  }
  return n;
}

std::uint32_t longest_streak(const DaySums& sums) {
  std::uint32_t longest = 0, run = 0;
  std::optional<std::int64_t> previous;
  for (const auto& [day, s] : sums) {
    if (!is_writing_day(s.first, s.second)) continue;
    // Relies on the sums being walked in ascending day order. Writing days 3, 4 and 6 give runs of
    // 1, 2 and 1, so the longest is 2.
    run = previous && *previous + 1 == day ? run + 1 : 1;
    previous = day;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

// Judged on the day's net sums: a day that removed as much as it added, in both words and
// characters, does not count.
bool is_writing_day(std::int64_t words, std::int64_t chars) { return words > 0 || chars > 0; }

void add_row(DaySums& sums, const StatsRow& row) {
  auto& s = sums[day_of(row.ts)];
  s.first += row.words;
  s.second += row.chars;
}

void add_rows_text(DaySums& sums, std::string_view text) {
  each_row(text, [&](const StatsRow& row) { add_row(sums, row); });
}

StatsSeries build_series(const std::vector<std::string>& file_texts, const std::vector<StatsRow>& pending,
                         const LocalTime& now, std::uint32_t days) {
  DaySums sums;
  for (const std::string& text : file_texts) add_rows_text(sums, text);
  for (const StatsRow& row : pending) add_row(sums, row);
  const std::int64_t today = day_of(now);
  StatsSeries out;
  // Runs from the oldest day to today, so 7 days start at today - 6. Widening before the
  // subtraction makes 0 days give -1 and an empty list, where unsigned arithmetic would wrap.
  for (std::int64_t i = static_cast<std::int64_t>(days) - 1; i >= 0; --i) {
    const std::int64_t day = today - i;
    const auto it = sums.find(day);
    const auto [w, c] = it == sums.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
    out.days.push_back({date_text(day), clamp32(w), clamp32(c)});
  }
  out.today = date_text(today);
  // Streaks use all the sums, so they can reach back beyond the days listed.
  out.streak = {current_streak(sums, today), longest_streak(sums)};
  return out;
}

std::pair<std::int64_t, std::int64_t> sum_day_rows(std::string_view text, const LocalTime& start) {
  LocalTime end = start;
  end.seconds += kDaySeconds;
  std::pair<std::int64_t, std::int64_t> sums{0, 0};
  each_row(text, [&](const StatsRow& row) {
    // Compares instants, not dates: a row counts from the start up to, but not including, 86400
    // seconds later.
    if (row.ts >= start && row.ts < end) {
      sums.first += row.words;
      sums.second += row.chars;
    }
  });
  return sums;
}

std::string lossy_text(std::string bytes) {
  // Valid text is returned untouched; only other bytes take the round trip through UTF-32.
  if (unicode::is_valid_utf8(bytes)) return bytes;
  return unicode::to_utf8(unicode::to_utf32(bytes));
}

}  // namespace zazuv::stats
