#pragma once
// Local date-times with their UTC offset, the project clock, and the one
// formatter of stored time stamps.

#include <cstdint>
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::stats {

// An instant together with the local UTC offset in force for it. Ordering and
// equality compare the instant only, so two texts of one moment in different
// zones are equal.
struct LocalTime {
  std::int64_t seconds = 0;   // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;    // 0 .. 999,999,999
  std::int32_t offset = 0;    // seconds east of UTC

  friend bool operator==(const LocalTime& a, const LocalTime& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const LocalTime& a, const LocalTime& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// The wall-clock reading of a LocalTime.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  bool operator==(const CivilTime&) const = default;
};

CivilTime civil_of(const LocalTime& t);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d);
CivilTime civil_from_days(std::int64_t days);

// The local offset of this computer's zone at an instant.
std::int32_t local_offset_at(std::int64_t seconds);
// The instant of a local wall-clock reading in this computer's zone; none when
// that reading does not exist (skipped by a clock change). Of two readings
// made ambiguous by a clock change the earlier is taken.
std::optional<LocalTime> from_local_civil(const CivilTime& c);
// The current local date and time.
LocalTime now_local();
// The instant with this computer's local offset.
LocalTime at_local(std::int64_t seconds, std::uint32_t nanos = 0);

// The project's clock: one operation, the current local date and time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
};
using ClockPtr = std::shared_ptr<const Clock>;

// The clock opened projects use: the computer's local time.
ClockPtr system_clock();

// RFC 3339 with whole seconds and the numeric offset ("+00:00", never "Z").
std::string to_rfc3339(const LocalTime& t);
// Any RFC 3339 date-time ("Z" or an offset, fractions allowed).
std::optional<LocalTime> parse_rfc3339(std::string_view text);

// Seconds and fraction set to zero; the offset taken anew for that local
// reading. Unchanged when the reading does not exist.
LocalTime truncate_to_minute(const LocalTime& t);
// Local midnight of the day; unchanged when midnight does not exist there.
LocalTime start_of_day(const LocalTime& t);
// The "%Y%m%d-%H%M" stamp of the local reading.
std::string minute_stamp(const LocalTime& t);

}  // namespace zazuv::stats
