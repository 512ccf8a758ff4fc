/*
 * Converts between instants, wall-clock readings and their texts. An instant plus its offset gives
 * a reading by pure calendar arithmetic, while the way back from a reading asks the system's zone
 * rules, since the offset depends on the date. Truncation and midnight go through both: they take
 * the reading apart, zero some parts and look the instant up again. Parsing keeps the offset
 * written in the text and never consults the local zone.
 */
#include "core/stats/local_time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace zazuv::stats {

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds towards negative infinity where plain division rounds towards zero. Second -1 thus falls
// on day -1 with 86399 seconds left over, not on day 0 with a negative remainder.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t civil_seconds(const CivilTime& c) {
  return days_from_civil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  return v;
}

// The month must already be known to be 1 to 12, as it indexes the table.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

// Years are counted from March, so the leap day comes last and January and February belong to the
// year before. The 400-year era always has 146097 days. For 1970-01-01: y is 1969, era 4, yoe 369,
// mp 10, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, undoing the same steps. The divisions in yoe take the leap days
// out before dividing by 365, so the last day of a leap year does not spill into the next one.
CivilTime civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

// Uses the offset stored in the value, not this computer's zone, so a time parsed with "+09:00"
// reads as it was written.
CivilTime civil_of(const LocalTime& t) {
  const std::int64_t local = t.seconds + t.offset;
  const std::int64_t days = floor_div(local, kDay);
  const std::int64_t rest = local - days * kDay;
  CivilTime c = civil_from_days(days);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanos = t.nanos;
  return c;
}

std::int32_t local_offset_at(std::int64_t seconds) {
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // An instant the system cannot convert is treated as UTC.
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::optional<LocalTime> from_local_civil(const CivilTime& c) {
  const std::int64_t wall = civil_seconds(c);
  // The offsets in force around that reading; a valid instant is one whose
  // own offset maps it back onto the reading.
  const std::int32_t candidates[] = {
      local_offset_at(wall - kDay), local_offset_at(wall), local_offset_at(wall + kDay)};
  std::optional<LocalTime> best;
  // Suppose clocks jump from 02:00 at +1h to 03:00 at +2h. For 02:30, the +1h candidate lands
  // after the jump, where +2h holds, and the +2h candidate lands before it, where +1h holds, so
  // neither fits and the result is none. When clocks go back, both fit and the smaller instant
  // wins.
  for (std::int32_t off : candidates) {
    const std::int64_t s = wall - off;
    if (local_offset_at(s) != off) continue;
    if (!best || s < best->seconds) best = LocalTime{s, c.nanos, off};
  }
  return best;
}

LocalTime at_local(std::int64_t seconds, std::uint32_t nanos) {
  return LocalTime{seconds, nanos, local_offset_at(seconds)};
}

LocalTime now_local() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Floor division keeps the remainder within 0 to 999,999,999 even before 1970.
  const std::int64_t s = floor_div(ns, 1'000'000'000);
  return at_local(s, static_cast<std::uint32_t>(ns - s * 1'000'000'000));
}

namespace {
class SystemClock final : public Clock {
 public:
  LocalTime now() const override { return now_local(); }
};
}  // namespace

ClockPtr system_clock() {
  static const ClockPtr clock = std::make_shared<SystemClock>();
  return clock;
}

std::string to_rfc3339(const LocalTime& t) {
  const CivilTime c = civil_of(t);
  const char sign = t.offset < 0 ? '-' : '+';
  const std::int32_t off = t.offset < 0 ? -t.offset : t.offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, sign, off / 3600, off / 60 % 60);
}

std::optional<LocalTime> parse_rfc3339(std::string_view s) {
  auto year = digits(s, 0, 4);
  auto month = digits(s, 5, 2);
  auto day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2);
  auto minute = digits(s, 14, 2);
  auto second = digits(s, 17, 2);
  // These checks also prove that the text has at least 19 characters, so the separators below can
  // be indexed.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine
    // digits the scale is 0 and further digits are read but add nothing.
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && is_digit(s[pos])) {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2);
    auto om = digits(s, pos + 4, 2);
    // Once both digit pairs are found, the colon between them is known to be inside the text.
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second reads as the last second of its minute.
  CivilTime c{*year, *month, *day, *hour, *minute, *second == 60 ? 59 : *second, nanos};
  // The reading is local, so the offset is subtracted to reach UTC: 12:00 at "+02:00" is 10:00
  // UTC.
  return LocalTime{civil_seconds(c) - offset, nanos, offset};
}

LocalTime truncate_to_minute(const LocalTime& t) {
  CivilTime c = civil_of(t);
  c.second = 0;
  c.nanos = 0;
  return from_local_civil(c).value_or(t);
}

LocalTime start_of_day(const LocalTime& t) {
  CivilTime c = civil_of(t);
  c.hour = c.minute = c.second = 0;
  c.nanos = 0;
  return from_local_civil(c).value_or(t);
}

std::string minute_stamp(const LocalTime& t) {
  const CivilTime c = civil_of(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace zazuv::stats
