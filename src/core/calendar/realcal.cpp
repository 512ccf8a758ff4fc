/*
 * Turns day numbers into labels and typed parts for the real calendar systems, and typed parts
 * back into day numbers. Both directions go through the platform adapter: date_from_day supplies
 * the codes, eras and leap flags that the label functions read, and day_from_fields makes a day
 * from an era, year and month. Month numbers typed by people differ from the platform's codes in
 * the Hebrew calendar, so date_parts and compose apply opposite mappings that must be changed
 * together. Era names are likewise shown through era_display_name and brought back to codes
 * through fold_macrons.
 */
#include "core/calendar/realcal.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/calendar/gregorian_text.hpp"
#include "core/calendar/int_math.hpp"

namespace zazuv::realcal {
namespace {

constexpr std::string_view kNotInCalendar = "that day is not in the calendar";

constexpr std::array<std::string_view, 12> kHijriMonths = {
    "Muharram", "Safar",   "Rabi I",  "Rabi II", "Jumada I",     "Jumada II",
    "Rajab",    "Shaban",  "Ramadan", "Shawwal", "Dhu al-Qadah", "Dhu al-Hijjah"};
constexpr std::array<std::string_view, 12> kPersianMonths = {
    "Farvardin", "Ordibehesht", "Khordad", "Tir", "Mordad", "Shahrivar",
    "Mehr",      "Aban",        "Azar",    "Dey", "Bahman", "Esfand"};
constexpr std::array<std::string_view, 13> kHebrewMonths = {
    "Tishrei", "Heshvan", "Kislev", "Tevet", "Shevat", "Adar I", "Adar",
    "Nisan",   "Iyar",    "Sivan",  "Tammuz", "Av",    "Elul"};
constexpr std::array<std::string_view, 10> kStems = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr std::array<std::string_view, 12> kBranches = {"子", "丑", "寅", "卯", "辰", "巳",
                                                        "午", "未", "申", "酉", "戌", "亥"};

bool lunisolar(CalendarSystem s) { return s == CalendarSystem::Chinese || s == CalendarSystem::Dangi; }
bool hijri(CalendarSystem s) { return s == CalendarSystem::HijriUmmAlQura || s == CalendarSystem::HijriTabular; }
bool gregorian_months(CalendarSystem s) { return s == CalendarSystem::Japanese || s == CalendarSystem::Buddhist; }

// Keeps a code usable as a table index after 1 is subtracted: 0 becomes 1 and 13 becomes 12.
std::uint32_t clamp_code(std::uint32_t c) { return c < 1 ? 1 : (c > 12 ? 12 : c); }

std::string month_word(bool indonesian) { return indonesian ? "Bulan" : "Month"; }

std::string year_label(CalendarSystem system, const PlatformDate& date, bool indonesian) {
  if (date.cyclic) {
    // The stem and the branch advance together, one place each per year, and the pair repeats
    // after 60 years. Place 41 gives 40 mod 10 = 0 and 40 mod 12 = 4, so 甲辰. A place of 0, the
    // field's default, is read as 1.
    const std::int64_t place = date.era_year == 0 ? 1 : date.era_year;
    return fmt::format("{} {}{}", date.extended_year, kStems[static_cast<std::size_t>(floor_mod(place - 1, 10))],
                       kBranches[static_cast<std::size_t>(floor_mod(place - 1, 12))]);
  }
  // These two codes are labelled from the extended year, not from the year within the era, so the
  // Gregorian text code decides how the era is written.
  if (date.era_code == "ce" || date.era_code == "bce") return gregorian::year_label(date.extended_year, indonesian);
  const std::string era = calendar::era_display_name(date.era_code);
  // Japanese eras stand before the year, as in "Reiwa 6"; the others follow it, as in "1445 AH".
  if (system == CalendarSystem::Japanese) return fmt::format("{} {}", era, date.era_year);
  return fmt::format("{} {}", date.era_year, era);
}

// Typed month numbers: the month code, but for the Hebrew calendar, whose
// numbers 1 to 13 run Tishrei .. Shevat, Adar I, Adar, Nisan .. Elul.
std::optional<std::uint32_t> typed_month(CalendarSystem system, const PlatformDate& date) {
  if (system == CalendarSystem::Hebrew) {
    if (date.leap_month) return 6;
    return date.month_code <= 5 ? date.month_code : date.month_code + 1;
  }
  if (date.leap_month) return std::nullopt;
  return date.month_code;
}

std::vector<std::vector<std::string>> one_name_lists(const auto& table) {
  std::vector<std::vector<std::string>> out;
  for (std::string_view name : table) out.push_back({std::string(name)});
  return out;
}

}  // namespace

std::optional<std::int64_t> year_start_day(CalendarSystem system, std::int64_t year) {
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  DateFields fields;
  fields.year = year;
  // With no era set the year is read as the extended year, and the default day 1 completes the
  // date. The month is asked for by its place, so the result does not depend on month codes.
  fields.ordinal_month = 1;
  return day_from_fields(system, fields);
}

gregorian::Date date_of_day(CalendarSystem system, std::int64_t day) {
  const PlatformDate d = date_from_day(system, day);
  // The Gregorian record serves here as a plain triple. The ordinal month, unlike the month code,
  // keeps dates in order across a leap month.
  return {d.extended_year, d.ordinal_month, d.day};
}

std::optional<DateParts> date_parts(CalendarSystem system, std::int64_t day) {
  const PlatformDate d = date_from_day(system, day);
  const auto month = typed_month(system, d);
  if (!month) return std::nullopt;
  DateParts parts;
  parts.month = *month;
  parts.day = d.day;
  if (d.cyclic) {
    // A cyclic year has no era, so the extended year is given rather than the place in the cycle.
    // compose reads a year without an era in the same way.
    parts.year = d.extended_year;
  } else {
    parts.era = calendar::era_display_name(d.era_code);
    parts.year = d.era_year;
  }
  return parts;
}

std::expected<std::int64_t, std::string> compose(CalendarSystem system, const std::optional<CalendarEra>& era,
                                                 std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const auto refuse = [] { return std::unexpected(std::string(kNotInCalendar)); };
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max() ||
      month >= 256 || day >= 256) {
    return refuse();
  }
  DateFields fields;
  fields.year = year;
  fields.day = day;
  if (era) {
    // Folding has to come before lowering, since the loop changes ASCII letters only: "Shōwa"
    // becomes "Showa" and then "showa", the platform's code. A plain ASCII name gives no folded
    // text and is used as it is.
    std::string code = calendar::fold_macrons(era->name).value_or(era->name);
    for (char& c : code) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    fields.era_code = std::move(code);
  }
  if (month < 1 || month > 13) return refuse();
  if (system == CalendarSystem::Hebrew) {
    // The reverse of typed_month: 6 is the leap form of code 5, 7 becomes code 6 and 13 becomes
    // code 12.
    if (month == 6) {
      fields.code = {5, true};
    } else {
      fields.code = {month > 6 ? month - 1 : month, false};
    }
  } else {
    if (month == 13) return refuse();
    fields.code = {month, false};
  }
  const auto made = day_from_fields(system, fields);
  if (!made) return refuse();
  // A day past the month's end rolls into the next month instead of being refused. Day 30 of a
  // 29-day month comes back as day 1, and the mismatch exposes it.
  if (date_from_day(system, *made).day != day) return refuse();
  return *made;
}

std::string month_label(CalendarSystem system, const PlatformDate& date, bool indonesian) {
  const std::uint32_t c = date.month_code;
  if (gregorian_months(system)) return gregorian::short_month_name(c, indonesian);
  if (hijri(system)) return std::string(kHijriMonths[clamp_code(c) - 1]);
  if (system == CalendarSystem::Persian) return std::string(kPersianMonths[clamp_code(c) - 1]);
  if (system == CalendarSystem::Hebrew) {
    if (date.leap_month && c == 5) return "Adar I";
    const std::size_t index = c < 6 ? (c < 1 ? 0 : c - 1) : (c > 12 ? 12 : c);
    return std::string(kHebrewMonths[index]);
  }
  // The lunisolar months have numbers, not names; a leap month repeats the number before it with a
  // plus sign, as in "Month 4+".
  return fmt::format("{} {}{}", month_word(indonesian), c, date.leap_month ? "+" : "");
}

std::string display(CalendarSystem system, std::int64_t day, Precision precision, bool indonesian) {
  const PlatformDate d = date_from_day(system, day);
  const std::string year = year_label(system, d, indonesian);
  // Relies on Precision being ordered from coarse to fine. Anything finer than a month gets the
  // day form, without a time.
  if (precision <= Precision::Year) return year;
  const std::string month = month_label(system, d, indonesian);
  if (precision == Precision::Month) return fmt::format("{} {}", month, year);
  return fmt::format("{} {} {}", d.day, month, year);
}

std::string day_month_label(CalendarSystem system, std::int64_t day, bool indonesian) {
  const PlatformDate d = date_from_day(system, day);
  return fmt::format("{} {}", d.day, month_label(system, d, indonesian));
}

// Any day of the year will do as input, since only its extended year and month count are used.
// Walking by ordinal puts leap months in their proper place.
std::vector<MonthStart> months_of_year(CalendarSystem system, std::int64_t day, bool indonesian) {
  const PlatformDate d = date_from_day(system, day);
  std::vector<MonthStart> out;
  for (std::uint32_t ordinal = 1; ordinal <= d.months_in_year; ++ordinal) {
    DateFields fields;
    fields.year = d.extended_year;
    fields.ordinal_month = ordinal;
    const auto start = day_from_fields(system, fields);
    if (!start) continue;
    // The start is converted back because an ordinal alone does not tell the code or the leap
    // flag: after a leap fourth month, the sixth month of the year is "Month 5".
    out.push_back({month_label(system, date_from_day(system, *start), indonesian), *start});
  }
  return out;
}

// The position plus one is the typed month number, so Hebrew lists all thirteen names and the
// lunisolar systems list no leap months.
std::vector<std::string> month_names(CalendarSystem system, bool indonesian) {
  std::vector<std::string> out;
  if (gregorian_months(system)) return gregorian::month_names(indonesian);
  if (hijri(system)) {
    for (auto n : kHijriMonths) out.emplace_back(n);
  } else if (system == CalendarSystem::Persian) {
    for (auto n : kPersianMonths) out.emplace_back(n);
  } else if (system == CalendarSystem::Hebrew) {
    for (auto n : kHebrewMonths) out.emplace_back(n);
  } else if (lunisolar(system)) {
    for (int m = 1; m <= 12; ++m) out.push_back(fmt::format("{} {}", month_word(indonesian), m));
  }
  return out;
}

std::vector<std::vector<std::string>> month_aliases(CalendarSystem system) {
  if (gregorian_months(system)) return gregorian::month_aliases();
  if (hijri(system)) return one_name_lists(kHijriMonths);
  if (system == CalendarSystem::Persian) return one_name_lists(kPersianMonths);
  if (system == CalendarSystem::Hebrew) return one_name_lists(kHebrewMonths);
  return {};
}

// The codes offered for typing, which can be fewer than those a date carries. The lunisolar
// systems count by cycle and so have none.
std::vector<std::string> era_codes(CalendarSystem system) {
  switch (system) {
    case CalendarSystem::Japanese: return {"reiwa", "heisei", "showa", "taisho", "meiji"};
    case CalendarSystem::HijriUmmAlQura:
    case CalendarSystem::HijriTabular: return {"ah"};
    case CalendarSystem::Hebrew: return {"am"};
    case CalendarSystem::Buddhist: return {"be"};
    case CalendarSystem::Persian: return {"ap"};
    default: return {};
  }
}

std::vector<CalendarEra> eras(CalendarSystem system) {
  std::vector<CalendarEra> out;
  for (const std::string& code : era_codes(system)) {
    const std::string display_name = calendar::era_display_name(code);
    // Each spelling becomes an entry of its own: "showa" gives "Shōwa", "showa" and "Showa", while
    // "ah" gives just "AH" and "ah". compose brings them all back to the same code.
    out.push_back({display_name, 0, false});
    if (code != display_name) out.push_back({code, 0, false});
    if (auto folded = calendar::fold_macrons(display_name)) out.push_back({*folded, 0, false});
  }
  return out;
}

// Twelve lunar months fall about 11 days short of a solar year. The lunisolar systems make up that
// gap with leap months, so they share the solar average.
double avg_year_days(CalendarSystem system) { return hijri(system) ? 354.367 : 365.2425; }

}  // namespace zazuv::realcal

namespace zazuv::calendar {

std::string era_display_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames = {{
      {"reiwa", "Reiwa"}, {"heisei", "Heisei"}, {"showa", "Shōwa"}, {"taisho", "Taishō"},
      {"meiji", "Meiji"}, {"be", "BE"},         {"am", "AM"},       {"ah", "AH"},
      {"bh", "BH"},       {"ap", "AP"},         {"ce", "CE"},       {"bce", "BCE"},
  }};
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

std::optional<std::string> fold_macrons(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) ascii = false;
  }
  if (ascii) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Ō is C5 8C, ō is C5 8D in UTF-8.
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC5) {
      // Only these two-byte letters are replaced, and the extra step of i skips the second byte.
      // Other non-ASCII text is copied byte for byte, so the result can equal the input.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0x8C || next == 0x8D) {
        out += next == 0x8C ? 'O' : 'o';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zazuv::calendar
