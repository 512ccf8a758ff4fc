/*
 * Writes instants as sortable texts and reads them back. Years 1 to 9999 go through the canonical
 * date text, and years outside that range become a prefixed day count. Reading checks the two
 * prefixes first and hands other text to parse_stored_date.
 */
#include "core/calendar/stored_instant.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/calendar/gregorian.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/text_scan.hpp"

namespace zazuv::calendar {
namespace {

// Shifts days down to -10^12 to zero or above, so no minus sign disturbs the byte order: day -5 is
// written as 0999999999995 and day 0 as 1000000000000.
constexpr std::int64_t kSortOffset = 1'000'000'000'000;
constexpr std::string_view kEarlyPrefix = "0000.";
// Years of five digits and more would sort between "1" and "2" as canonical
// texts; they take the day-count form behind "9999.", which sorts after every
// text of year 9999 ('.' follows '-').
constexpr std::string_view kLatePrefix = "9999.";
constexpr std::int64_t kFirstLateYear = 10'000;

// Ties each prefix to its own years, so a day count under the wrong prefix is refused instead of
// being read at a place where it would not sort.
bool fits_sort_form(std::string_view prefix, std::int64_t year) {
  return prefix == kEarlyPrefix ? year <= 0 : year >= kFirstLateYear;
}

std::optional<DayInstant> read_day_count(std::string_view prefix, std::string_view rest) {
  const auto dot = rest.find('.');
  auto day_digits = read_digits(rest.substr(0, dot));
  // The bound is checked before the cast; the value is then not negative, so subtracting the
  // offset cannot overflow.
  if (!day_digits || *day_digits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  DayInstant out;
  out.day = static_cast<std::int64_t>(*day_digits) - kSortOffset;
  if (!in_story_range(out.day) || !fits_sort_form(prefix, gregorian::date_of_day(out.day).year)) return std::nullopt;
  out.precision = Precision::Day;
  // This form carries no precision of its own: minutes mean Minute, otherwise it is Day. An
  // instant of Hour precision therefore comes back as Minute.
  if (dot != std::string_view::npos) {
    auto minutes = read_digits(rest.substr(dot + 1));
    if (!minutes || *minutes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    out.minutes = static_cast<std::uint32_t>(*minutes);
    out.precision = Precision::Minute;
  }
  return out;
}

}  // namespace

std::string format_stored_instant(const DayInstant& instant) {
  const std::int64_t year = gregorian::date_of_day(instant.day).year;
  if (year <= 0 || year >= kFirstLateYear) {
    const std::string_view prefix = year <= 0 ? kEarlyPrefix : kLatePrefix;
    std::string text = fmt::format("{}{:013}", prefix, instant.day + kSortOffset);
    if (instant.minutes) text += fmt::format(".{:04}", *instant.minutes);
    return text;
  }
  DayInstant plain = instant;
  // Both "~" and "era:" would begin the text with a byte above the digits and sort it after the
  // plain dates.
  plain.circa = false;
  if (plain.precision == Precision::Era) plain.precision = Precision::Year;
  return format_date_text(plain);
}

std::optional<DayInstant> parse_stored_instant(std::string_view text) {
  std::string_view rest = trim(text);
  if (consume(rest, kEarlyPrefix)) return read_day_count(kEarlyPrefix, rest);
  if (consume(rest, kLatePrefix)) return read_day_count(kLatePrefix, rest);
  auto instant = parse_stored_date(text);
  if (!instant) return std::nullopt;
  return *instant;
}

}  // namespace zazuv::calendar
