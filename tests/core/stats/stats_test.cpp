/*
 * Checks the parts that turn typing into rows of a statistics file: local times and their text
 * form, the CSV rows, file and device names, and the pending deltas held in memory. Deltas gather
 * per document and minute in a PendingStats, become rows once their minute is over, and leave it
 * by a swap, a drain or a take. Tests that read local time use the ZoneTest fixture, because their
 * expected offsets hold only in its zone; the others give their offset themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/stats/device_id.hpp"
#include "core/stats/local_time.hpp"
#include "core/stats/pending_stats.hpp"
#include "core/stats/stats_row.hpp"

namespace zazuv::stats {
namespace {

// A POSIX zone rule needs no zone database: Central European time with its
// summer time (last Sunday of March 02:00 to last Sunday of October 03:00).
class ZoneTest : public ::testing::Test {
 protected:
  // The old value is copied before setenv, which may overwrite the memory getenv pointed to. tzset
  // makes the C library read the new rule.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // An unset TZ differs from an empty one, so had_ decides between restoring and removing the
  // variable. Without this, later tests in the same process would run in the fixture's zone.
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  // The result is dereferenced unchecked, so callers must pass a time that exists in the zone; one
  // in the hour skipped in March would give nothing to dereference.
  static LocalTime local(int y, int mo, int d, int h, int mi, int s) {
    return *from_local_civil(CivilTime{y, mo, d, h, mi, s, 0});
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, Rfc3339WritesNumericOffsetsNeverZ) {
  EXPECT_EQ(to_rfc3339(local(2025, 3, 9, 14, 5, 0)), "2025-03-09T14:05:00+01:00");
  EXPECT_EQ(to_rfc3339(local(2025, 7, 1, 8, 0, 59)), "2025-07-01T08:00:59+02:00");
  EXPECT_EQ(to_rfc3339(LocalTime{0, 0, 0}), "1970-01-01T00:00:00+00:00");
  // The offset is -19800 seconds, so the epoch reads five and a half hours earlier, on the day
  // before. The 500 nanoseconds are not written.
  EXPECT_EQ(to_rfc3339(LocalTime{0, 500, -5 * 3600 - 1800}), "1969-12-31T18:30:00-05:30");
}

TEST(Rfc3339, ParsesOffsetsZuluAndFractionsAndRefusesDamage) {
  auto a = parse_rfc3339("2025-03-09T14:05:00+01:00");
  auto b = parse_rfc3339("2025-03-09T13:05:00Z");
  auto c = parse_rfc3339("2025-03-09T13:05:00.250z");
  ASSERT_TRUE(a && b && c);
  // Equality goes by the instant and ignores the offset, so 14:05 at +01:00 equals 13:05 Z.
  EXPECT_EQ(*a, *b);  // one instant
  EXPECT_EQ(a->offset, 3600);
  EXPECT_EQ(c->nanos, 250'000'000u);
  // Among the refused texts are a day the month lacks, hour 24, a missing offset, an offset
  // without its colon, text after the end and a fraction point without digits.
  for (const char* bad : {"", "2025-03-09", "2025-02-30T00:00:00Z", "2025-03-09T24:00:00Z",
                          "2025-03-09T14:05:00", "2025-03-09T14:05:00+0100", "x025-03-09T14:05:00Z",
                          "2025-03-09T14:05:00Z trailing", "2025-03-09T14:05:00."}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// The day is chosen because its offset changes between midnight and noon. 12:34:56 at +02:00 is
// 10:34:56 UTC; going back by the clock reading alone would land on 22:00 UTC, which is 23:00 of
// the day before at +01:00. The start of day therefore needs the offset valid at midnight.
TEST_F(ZoneTest, TruncateAndStartOfDayKeepTheLocalReading) {
  LocalTime t = local(2025, 3, 30, 12, 34, 56);
  t.nanos = 7;
  EXPECT_EQ(to_rfc3339(truncate_to_minute(t)), "2025-03-30T12:34:00+02:00");
  EXPECT_EQ(truncate_to_minute(t).nanos, 0u);
  // Midnight of the day summer time starts exists, at the winter offset.
  EXPECT_EQ(to_rfc3339(start_of_day(t)), "2025-03-30T00:00:00+01:00");
  // 02:30 that night does not exist.
  EXPECT_FALSE(from_local_civil(CivilTime{2025, 3, 30, 2, 30, 0, 0}));
  // The stamp has the same shape as the middle part of the names that device_part_path builds.
  EXPECT_EQ(minute_stamp(t), "20250330-1234");
}

TEST(StatsRow, FormatsAndReadsBack) {
  StatsRow row{*parse_rfc3339("2025-03-09T14:05:00+01:00"), "a1b2c3d4", -12, -3};
  EXPECT_EQ(format_stats_row(row), "2025-03-09T14:05:00+01:00,a1b2c3d4,-12,-3\n");
  std::string line = format_stats_row(row);
  // The formatted row ends in a line feed, while the parser is given a single line without it.
  line.pop_back();
  EXPECT_EQ(parse_stats_row(line), row);
  // A carriage return before the line feed reads the same.
  EXPECT_EQ(parse_stats_row(line + "\r"), row);
  // Blanks around the numbers and further fields are tolerated.
  EXPECT_EQ(parse_stats_row("2025-03-09T13:05:00Z,a1b2c3d4, -12 , -3,extra"), row);
}

// The header needs no special case when a file is read: its first field is no time, so it fails
// like a damaged line. A number too large for 64 bits is refused, not clamped.
TEST(StatsRow, HeaderAndDamagedLinesAreSkipped) {
  for (const char* bad : {"ts,doc_id,delta_chars,delta_words", "", "2025-03-09T13:05:00Z,a,1",
                          "2025-03-09T13:05:00Z,a,x,1", "2025-03-09T13:05:00Z,a,1,99999999999999999999",
                          "yesterday,a,1,1"}) {
    EXPECT_FALSE(parse_stats_row(bad)) << bad;
  }
}

// Text that is missing, empty or all blanks gets the header before the first row, and blanks
// already there are kept. A last line without a line feed is closed first, or the new row would
// run on into "x".
TEST(StatsRow, FileTextGetsHeaderAndLineFeedWhereNeeded) {
  StatsRow row{LocalTime{0, 0, 0}, "d", 1, 2};
  const std::string line = "1970-01-01T00:00:00+00:00,d,1,2\n";
  const std::string header = "ts,doc_id,delta_chars,delta_words\n";
  EXPECT_EQ(append_rows_text(std::nullopt, {row}), header + line);
  EXPECT_EQ(append_rows_text("", {row}), header + line);
  EXPECT_EQ(append_rows_text("\n \n", {row}), "\n \n" + header + line);
  EXPECT_EQ(append_rows_text(header + "x", {row}), header + "x\n" + line);
  EXPECT_EQ(append_rows_text(header, {row, row}), header + line + line);
}

// A device name ends at the first dot, so the stamp and a counter such as "-2" are cut off with
// the extension. part_day wants a full eight-digit day, which "2025" is not.
TEST(StatsPaths, DeviceFilesAndParts) {
  EXPECT_EQ(device_file_path("desk-7-ab1c"), ".zazuv/stats/desk-7-ab1c.csv");
  EXPECT_EQ(device_part_path("desk-7-ab1c", "20250309-1405"), ".zazuv/stats/desk-7-ab1c.20250309-1405.csv");
  EXPECT_EQ(device_from_file_name("desk-7-ab1c.20250309-1405-2.csv"), "desk-7-ab1c");
  EXPECT_EQ(device_from_file_name("desk.csv"), "desk");
  EXPECT_FALSE(device_from_file_name(".csv"));
  EXPECT_FALSE(device_from_file_name("desk.txt"));
  EXPECT_EQ(part_day("desk.20250309-1405.csv"), "20250309");
  EXPECT_FALSE(part_day("desk.csv"));
  EXPECT_FALSE(part_day("desk.2025.csv"));
}

// The plain name is tried first; with it and "-2" taken, the answer is "-3". Another minute starts
// again without a counter.
TEST(StatsPaths, TakenPartNamesCountUpFromTwo) {
  std::vector<std::string> taken{".zazuv/stats/d.20250309-1405.csv", ".zazuv/stats/d.20250309-1405-2.csv"};
  auto is_taken = [&](const std::string& p) { return std::find(taken.begin(), taken.end(), p) != taken.end(); };
  EXPECT_EQ(free_part_path("d", "20250309-1405", is_taken), ".zazuv/stats/d.20250309-1405-3.csv");
  EXPECT_EQ(free_part_path("d", "20250309-1406", is_taken), ".zazuv/stats/d.20250309-1406.csv");
}

// A valid id has 1 to 40 characters out of lower-case letters, digits and hyphens. Making one
// turns each run of other characters into a single hyphen, trims the ends and cuts the name to 24
// characters before the suffix. In the case ending in "w-x" the cut falls right after the hyphen,
// which is trimmed again. A name with nothing usable becomes "device".
TEST(DeviceId, ValidityAndMaking) {
  EXPECT_TRUE(is_valid_device_id("desktop-7-ab1c"));
  EXPECT_FALSE(is_valid_device_id(""));
  EXPECT_FALSE(is_valid_device_id("Desktop-7"));
  EXPECT_FALSE(is_valid_device_id(std::string(41, 'a')));
  EXPECT_TRUE(is_valid_device_id(std::string(40, 'a')));
  EXPECT_FALSE(is_valid_device_id("desk_7"));

  struct Case { const char* name; const char* id; } cases[] = {
      {"DESKTOP 7", "desktop-7-ab1c"},
      {"  Ann's  Laptop!  ", "ann-s-laptop-ab1c"},
      {"!!!", "device-ab1c"},
      {"", "device-ab1c"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwx-ab1c"},
      {"abcdefghijklmnopqrstuvw-x", "abcdefghijklmnopqrstuvw-ab1c"},
      {"Ünïcode\xE2\x84\xAA", "n-codek-ab1c"},  // the Kelvin sign lower-cases to k
      {"\xC4\xB0stanbul", "i-stanbul-ab1c"},    // dotted capital I: i and a combining dot
  };
  for (const auto& c : cases) EXPECT_EQ(make_device_id(c.name, "ab1c"), c.id) << c.name;
}

// The swap takes words before chars, while a row is written chars first: 50 + 20 chars and 10 + 5
// words give "70,15". The totals since opening also take in the change of the still open minute,
// hence 13 words and 66 chars.
TEST_F(ZoneTest, SwapGathersPerDocumentAndMinute) {
  PendingStats p = new_pending(local(2025, 3, 9, 14, 0, 0));
  EXPECT_TRUE(swap_pending_deltas(p, "a", 10, 50, local(2025, 3, 9, 14, 5, 1)).empty());
  EXPECT_TRUE(swap_pending_deltas(p, "a", 5, 20, local(2025, 3, 9, 14, 5, 40)).empty());
  // The next minute finishes the first one, summed.
  auto rows = swap_pending_deltas(p, "a", -2, -4, local(2025, 3, 9, 14, 6, 0));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(format_stats_row(rows[0]), "2025-03-09T14:05:00+01:00,a,70,15\n");
  EXPECT_EQ(p.words_since_open, 13);
  EXPECT_EQ(p.chars_since_open, 66);
  // A change of nothing still finishes the earlier minutes.
  swap_pending_deltas(p, "b", 1, 1, local(2025, 3, 9, 14, 6, 30));
  rows = swap_pending_deltas(p, "c", 0, 0, local(2025, 3, 9, 14, 7, 0));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].doc_id, "a");
  EXPECT_EQ(rows[1].doc_id, "b");
  EXPECT_TRUE(p.by_doc.empty());
}

TEST_F(ZoneTest, DrainKeepsTheCurrentMinuteTakeEmptiesAll) {
  PendingStats p = new_pending(local(2025, 3, 9, 14, 0, 0));
  swap_pending_deltas(p, "old", 1, 1, local(2025, 3, 9, 14, 1, 0));
  // This swap hands back the finished row of "old", and the test lets the result go. The one row
  // in p.rows below is therefore "kept", put there by return_rows.
  swap_pending_deltas(p, "now", 2, 2, local(2025, 3, 9, 14, 2, 0));
  return_rows(p, {StatsRow{local(2025, 3, 9, 13, 0, 0), "kept", 3, 3}});
  // "old" was finished by the second swap and is among the rows now.
  EXPECT_EQ(p.rows.size(), 1u);

  // Peeking shows the stored row and the open minute together and takes nothing out. The sum since
  // 13:30 leaves out "kept" from 13:00, so 2 and 2 remain.
  auto peek = peek_pending_rows(p);
  EXPECT_EQ(peek.size(), 2u);
  EXPECT_EQ(pending_since(p, local(2025, 3, 9, 13, 30, 0)), std::make_pair(std::int64_t{2}, std::int64_t{2}));

  // At 14:02:30 the minute of "now" is still running, so its deltas stay in by_doc and may grow.
  auto drained = drain_pending_deltas(p, local(2025, 3, 9, 14, 2, 30));
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].doc_id, "kept");
  EXPECT_EQ(p.by_doc.count("now"), 1u);

  auto taken = take_pending_rows(p);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].doc_id, "now");
  EXPECT_TRUE(p.by_doc.empty() && p.rows.empty());
}

// The cached day includes its own midnight and excludes the next one, so of the three rows only
// the one at 10:00 counts. The result is words before chars, 1 and 5, the reverse of the order in
// the row. Asking for another day than the cached one gives nothing.
TEST_F(ZoneTest, SessionTotalsCountOnlyTheCachedDay) {
  PendingStats p = new_pending(local(2025, 3, 9, 8, 0, 0));
  const LocalTime day = local(2025, 3, 9, 0, 0, 0);
  std::vector<StatsRow> rows{{local(2025, 3, 8, 23, 59, 0), "a", 100, 10},
                             {local(2025, 3, 9, 10, 0, 0), "a", 5, 1},
                             {local(2025, 3, 10, 0, 0, 0), "a", 100, 10}};
  add_to_session(p, rows);  // no cached day: nothing
  EXPECT_FALSE(cached_day_values(p, day));
  p.day_start = day;
  add_to_session(p, rows);
  EXPECT_EQ(cached_day_values(p, day), std::make_pair(std::int64_t{1}, std::int64_t{5}));
  EXPECT_FALSE(cached_day_values(p, local(2025, 3, 10, 0, 0, 0)));
}

}  // namespace
}  // namespace zazuv::stats
