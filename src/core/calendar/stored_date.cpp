/*
 * Converts between a DayInstant and its canonical text in both directions. Writing chooses the
 * form from the precision and adds a "/unit" suffix when the short form would lose the day.
 * Reading peels the text from the outside in: circa mark, era prefix, suffix, time, sign, then the
 * date fields. Which of those pieces were found decides the precision, and a combination that the
 * writer would not produce, such as a suffix with a time, is refused.
 */
#include "core/calendar/stored_date.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/calendar/gregorian.hpp"
#include "core/calendar/text_scan.hpp"

namespace zazuv::calendar {
namespace {

// The sign is written apart because a width of four would count it: -44 must give "-0044", not
// "-044". Negating as unsigned also keeps the lowest 64-bit year from overflowing.
std::string year_text(std::int64_t year) {
  if (year < 0) return fmt::format("-{:04}", 0u - static_cast<std::uint64_t>(year));
  return fmt::format("{:04}", year);
}

// The short forms read back as the first day of their month or year, so they may stand only for an
// instant on that day. Era is tested like Year.
bool opens_unit(const gregorian::Date& d, Precision p) {
  if (p == Precision::Month) return d.day == 1;
  return d.month == 1 && d.day == 1;
}

struct Fields {
  std::int64_t year = 0;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> day;
};

// "YYYY[-MM[-DD]]" after the sign has been taken off; the year 4 to 10 digits.
std::optional<Fields> read_date(std::string_view text, bool negative) {
  // split_all returns at least one part, so parts[0] exists even for empty text.
  std::vector<std::string_view> parts = split_all(text, '-');
  if (parts.size() > 3) return std::nullopt;
  const std::string_view y = parts[0];
  if (y.size() < 4 || y.size() > 10) return std::nullopt;
  auto magnitude = read_digits(y);
  if (!magnitude) return std::nullopt;
  Fields f;
  // At most ten digits: always fits, and so does its negation.
  f.year = negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  if (parts.size() >= 2) {
    auto m = read_two_digits(parts[1]);
    if (!m || *m < 1 || *m > 12) return std::nullopt;
    f.month = *m;
  }
  if (parts.size() == 3) {
    auto d = read_two_digits(parts[2]);
    // The month is already checked here, since three parts imply two. The year is passed along
    // because the length of February depends on it.
    if (!d || *d < 1 || *d > gregorian::days_in_month(f.year, *f.month)) return std::nullopt;
    f.day = *d;
  }
  return f;
}

std::optional<DayInstant> read(std::string_view text) {
  DayInstant out;
  std::string_view rest = trim(text);
  // The circa mark has to come before "era:", so "~era:1868" is read and "era:~1868" is refused.
  if (consume(rest, "~")) {
    out.circa = true;
    rest = trim_front(rest);
  }
  const bool era_form = consume(rest, "era:");
  if (era_form) rest = trim_front(rest);

  std::optional<Precision> suffix;
  // The suffix comes off before the time and the date are looked at, as it follows the whole date.
  // It cannot be combined with the "era:" prefix.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view word = trim(rest.substr(slash + 1));
    rest = trim_back(rest.substr(0, slash));
    if (word == "era") suffix = Precision::Era;
    else if (word == "year") suffix = Precision::Year;
    else if (word == "month") suffix = Precision::Month;
    else return std::nullopt;
    if (era_form) return std::nullopt;
  }

  std::optional<std::string_view> time;
  if (auto t = rest.find('T'); t != std::string_view::npos) {
    time = rest.substr(t + 1);
    rest = rest.substr(0, t);
  }

  bool negative = false;
  // The sign must go before the split on '-', or "-0044-03-15" would start with an empty part and
  // fail.
  if (consume(rest, "-")) negative = true;
  else consume(rest, "+");
  auto fields = read_date(rest, negative);
  if (!fields) return std::nullopt;

  std::optional<std::uint32_t> hour, minute;
  if (time) {
    const auto colon = time->find(':');
    // Without a colon, substr takes the whole rest, so "T11" is an hour alone and leaves minute
    // unset, which later selects Hour precision.
    hour = read_two_digits(time->substr(0, colon));
    if (!hour) return std::nullopt;
    if (colon != std::string_view::npos) {
      minute = read_two_digits(time->substr(colon + 1));
      if (!minute || *minute > 59) return std::nullopt;
    }
  }

  const bool full = fields->day.has_value();
  // An era takes a bare year, a suffix takes a full date without a time, and a time needs a full
  // date. "T09:30" gives 9 * 60 + 30 = 570 minutes.
  if (era_form) {
    if (fields->month || time) return std::nullopt;
    out.precision = Precision::Era;
  } else if (suffix) {
    if (!full || time) return std::nullopt;
    out.precision = *suffix;
  } else if (time) {
    if (!full) return std::nullopt;
    out.precision = minute ? Precision::Minute : Precision::Hour;
    out.minutes = *hour * 60 + minute.value_or(0);
  } else {
    out.precision = full ? Precision::Day : fields->month ? Precision::Month : Precision::Year;
  }

  // Missing fields count as 1, so "1851-07" becomes 1 July 1851. This mirrors opens_unit on the
  // writing side.
  out.day = gregorian::day_number(fields->year, fields->month.value_or(1), fields->day.value_or(1));
  if (!in_story_range(out.day)) return std::nullopt;
  return out;
}

}  // namespace

std::string format_date_text(const DayInstant& instant) {
  const gregorian::Date d = gregorian::date_of_day(instant.day);
  const std::string year = year_text(d.year);
  const std::string full = fmt::format("{}-{:02}-{:02}", year, d.month, d.day);
  const std::uint32_t minutes = instant.minutes.value_or(0);
  std::string body;
  switch (instant.precision) {
    case Precision::Era:
      // With Year precision, 1 January 1850 is written "1850", while 17 May 1203 keeps its day as
      // "1203-05-17/year".
      body = opens_unit(d, Precision::Era) ? "era:" + year : full + "/era";
      break;
    case Precision::Year:
      body = opens_unit(d, Precision::Year) ? year : full + "/year";
      break;
    case Precision::Month:
      body = opens_unit(d, Precision::Month) ? fmt::format("{}-{:02}", year, d.month) : full + "/month";
      break;
    case Precision::Day:
      body = full;
      break;
    case Precision::Hour:
      body = fmt::format("{}T{:02}", full, minutes / 60);
      break;
    case Precision::Minute:
      body = fmt::format("{}T{:02}:{:02}", full, minutes / 60, minutes % 60);
      break;
  }
  return instant.circa ? "~" + body : body;
}

std::expected<DayInstant, std::string> parse_stored_date(std::string_view text) {
  if (auto instant = read(text)) return *instant;
  return std::unexpected(fmt::format("not a canonical date: {}", text));
}

std::string default_anchor() { return "0001-01-01"; }

}  // namespace zazuv::calendar
