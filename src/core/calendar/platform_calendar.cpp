/*
 * Converts between day numbers and dates of non-Gregorian calendars by way of ICU. date_from_day
 * reads the library's fields and renumbers years, months and eras into the program's own scheme;
 * day_from_fields undoes that renumbering and asks the library for the day. Both work on calendar
 * objects cached per thread by calendar_for, which are overwritten on every use, so no result may
 * depend on what an earlier call left in them. Lunisolar month positions are worked out from
 * distances between year starts.
 */
#include "core/calendar/platform_calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "core/calendar/int_math.hpp"

namespace zazuv::realcal {
namespace {

constexpr std::int64_t kUnixEpochDay = 719'163;  // 1970-01-01
constexpr double kMillisPerDay = 86'400'000.0;
constexpr std::int64_t kChineseYearOffset = 2637;  // library year - related Gregorian year
constexpr std::int64_t kDangiYearOffset = 2333;
constexpr std::int64_t kBuddhistYearOffset = 543;  // Buddhist year - Gregorian year
constexpr std::int64_t kDay1900 = 693'596;          // 1900-01-01, in Meiji 33
// Library month numbers of the Hebrew calendar: Adar I is 5 and present only
// in leap years; Adar (Adar II) is 6.
constexpr std::int32_t kHebrewAdarI = 5;

// The order matters: a position here is added to the library's Meiji number to get its era number,
// so showa is Meiji + 2. A later era goes at the end.
constexpr std::array<std::string_view, 5> kJapaneseModernEras = {"meiji", "taisho", "showa", "heisei", "reiwa"};

// A null result marks a system this code doesn't handle, and is_real_system relies on that. The
// language part has no effect on results, since just numeric fields are read.
const char* locale_of(CalendarSystem system) {
  switch (system) {
    case CalendarSystem::Japanese: return "en@calendar=japanese";
    case CalendarSystem::HijriUmmAlQura: return "en@calendar=islamic-umalqura";
    case CalendarSystem::HijriTabular: return "en@calendar=islamic-civil";
    case CalendarSystem::Chinese: return "en@calendar=chinese";
    case CalendarSystem::Dangi: return "en@calendar=dangi";
    case CalendarSystem::Hebrew: return "en@calendar=hebrew";
    case CalendarSystem::Buddhist: return "en@calendar=buddhist";
    case CalendarSystem::Persian: return "en@calendar=persian";
    default: return nullptr;
  }
}

bool cyclic_system(CalendarSystem s) { return s == CalendarSystem::Chinese || s == CalendarSystem::Dangi; }

// Added to a year on the way into the library and subtracted on the way out. Chinese library year
// 4661 becomes 2024; Buddhist has a negative offset because its extended year is the Gregorian
// one, so 2024 becomes 2567.
std::int64_t library_year_offset(CalendarSystem s) {
  switch (s) {
    case CalendarSystem::Chinese: return kChineseYearOffset;
    case CalendarSystem::Dangi: return kDangiYearOffset;
    case CalendarSystem::Buddhist: return -kBuddhistYearOffset;
    default: return 0;
  }
}

// Empty for systems without a single fixed era, which are the Japanese, Chinese and Dangi ones
// among those handled here.
std::string_view single_era_code(CalendarSystem s) {
  switch (s) {
    case CalendarSystem::HijriUmmAlQura:
    case CalendarSystem::HijriTabular: return "ah";
    case CalendarSystem::Hebrew: return "am";
    case CalendarSystem::Buddhist: return "be";
    case CalendarSystem::Persian: return "ap";
    default: return {};
  }
}

// Picks the 7 leap years of the 19-year cycle: 5784 gives remainder 0 and is leap, 5785 gives 7
// and is not.
bool hebrew_leap_year(std::int64_t year) { return floor_mod(7 * year + 1, 19) < 7; }

// One calendar per system and thread: the library's calendars hold state
// and are not shared between threads.
icu::Calendar* calendar_for(CalendarSystem system) {
  // Indexed by the enum's value, so the array has to grow if CalendarSystem gains a value of 11 or
  // more. The cache owns the objects; callers get a borrowed pointer valid on their own thread.
  thread_local std::array<std::unique_ptr<icu::Calendar>, 11> cache;
  auto& slot = cache[static_cast<std::size_t>(system)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale(locale_of(system)), status));
    // A failed creation isn't stored, so the next call tries again.
    if (U_FAILURE(status) || !cal) return nullptr;
    if (auto* greg = dynamic_cast<icu::GregorianCalendar*>(cal.get())) {
      // Moves the Julian changeover infinitely far back for calendars built on the Gregorian one,
      // so that their old dates agree with the proleptic day numbers used elsewhere.
      greg->setGregorianChange(-std::numeric_limits<double>::max(), status);
    }
    // Lenient mode carries excess days over instead of reporting an error: day 31 of a 30-day
    // month becomes day 1 of the next.
    cal->setLenient(true);
    slot = std::move(cal);
  }
  return slot.get();
}

double millis_of_day(std::int64_t day) { return static_cast<double>(day - kUnixEpochDay) * kMillisPerDay; }

std::int64_t day_of_millis(double millis) {
  // Flooring matters before 1970: -1 millisecond belongs to the day before the epoch, while
  // truncation would put it on the epoch day.
  return static_cast<std::int64_t>(std::floor(millis / kMillisPerDay)) + kUnixEpochDay;
}

// Era numbers come from the library, so the Meiji one is found by asking for the era of a day
// known to lie in it. The answer, or the fallback 232, is worked out once and then kept.
std::int32_t japanese_meiji_index() {
  static const std::int32_t index = [] {
    icu::Calendar* cal = calendar_for(CalendarSystem::Japanese);
    UErrorCode status = U_ZERO_ERROR;
    if (!cal) return std::int32_t{232};
    cal->setTime(millis_of_day(kDay1900), status);
    const std::int32_t era = cal->get(UCAL_ERA, status);
    return U_SUCCESS(status) ? era : std::int32_t{232};
  }();
  return index;
}

struct RawFields {
  std::int32_t era = 0;
  std::int32_t year = 0;
  std::int32_t extended_year = 0;
  std::int32_t month = 0;
  bool leap = false;
  std::int32_t day = 1;
};

std::optional<RawFields> raw_fields(CalendarSystem system, std::int64_t day) {
  icu::Calendar* cal = calendar_for(system);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(millis_of_day(day), status);
  RawFields f;
  f.era = cal->get(UCAL_ERA, status);
  f.year = cal->get(UCAL_YEAR, status);
  f.extended_year = cal->get(UCAL_EXTENDED_YEAR, status);
  f.month = cal->get(UCAL_MONTH, status);
  f.leap = cyclic_system(system) && cal->get(UCAL_IS_LEAP_MONTH, status) != 0;
  f.day = cal->get(UCAL_DATE, status);
  // One check at the end is enough, because ICU calls do nothing once the status holds a failure.
  if (U_FAILURE(status)) return std::nullopt;
  return f;
}

// Library fields in, day number out; none when the library refuses them.
std::optional<std::int64_t> make_day(CalendarSystem system, const std::optional<std::int32_t>& era,
                                     std::int64_t year, bool extended, std::int32_t month, bool leap,
                                     std::int64_t day) {
  icu::Calendar* cal = calendar_for(system);
  if (!cal) return std::nullopt;
  // Checked before the casts below, which would otherwise silently cut a large year down to a
  // different one.
  if (year < std::numeric_limits<std::int32_t>::min() || year > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  if (day < 1 || day > 400) return std::nullopt;
  // The cached object still holds the fields of its last use; without clearing, they could take
  // part in computing this date.
  cal->clear();
  // An extended year runs through without eras, so era is ignored in that case.
  if (extended) {
    cal->set(UCAL_EXTENDED_YEAR, static_cast<std::int32_t>(year));
  } else {
    cal->set(UCAL_ERA, era.value_or(0));
    cal->set(UCAL_YEAR, static_cast<std::int32_t>(year));
  }
  cal->set(UCAL_MONTH, month);
  if (cyclic_system(system)) cal->set(UCAL_IS_LEAP_MONTH, leap ? 1 : 0);
  cal->set(UCAL_DATE, static_cast<std::int32_t>(day));
  UErrorCode status = U_ZERO_ERROR;
  const double millis = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return day_of_millis(millis);
}

// The first day of a lunisolar year given in library years: month 1 (not
// leap), day 1.
std::optional<std::int64_t> lunisolar_year_start(CalendarSystem system, std::int64_t library_year) {
  return make_day(system, std::nullopt, library_year, true, 0, false, 1);
}

// Lunar months have 29 or 30 days, so the k-th month of a year starts
// between 29k and 30k days after the year: k is the distance divided by 29
// for every k below 29.
std::uint32_t lunar_months_between(std::int64_t from, std::int64_t to) {
  return static_cast<std::uint32_t>((to - from) / 29);
}

// Days outside the supported range are shown as the nearest supported day, so converting such a
// date back doesn't return the original day.
std::int64_t clamp_day(std::int64_t day) {
  if (day < kFirstPlatformDay) return kFirstPlatformDay;
  if (day > kLastPlatformDay) return kLastPlatformDay;
  return day;
}

}  // namespace

bool is_real_system(CalendarSystem system) { return locale_of(system) != nullptr; }

PlatformDate date_from_day(CalendarSystem system, std::int64_t day) {
  day = clamp_day(day);
  PlatformDate out;
  const auto raw = raw_fields(system, day);
  // A library failure gives the default PlatformDate, not an error.
  if (!raw) return out;
  out.day = static_cast<std::uint32_t>(raw->day);
  out.extended_year = raw->extended_year - library_year_offset(system);
  switch (system) {
    case CalendarSystem::Chinese:
    case CalendarSystem::Dangi: {
      out.cyclic = true;
      out.era_year = raw->year;
      out.month_code = static_cast<std::uint32_t>(raw->month + 1);
      out.leap_month = raw->leap;
      const auto start = lunisolar_year_start(system, raw->extended_year);
      const auto next = lunisolar_year_start(system, std::int64_t{raw->extended_year} + 1);
      // If either year start is unavailable, the ordinal month and the month count keep their
      // defaults while the other fields stay filled.
      if (start && next) {
        const std::int64_t month_start = day - (raw->day - 1);
        // Leap months count here. If months of 29 and 30 days precede this one, the distance is
        // 59, 59 / 29 is 2, and the ordinal is 3. A year of 384 days gives 13 months.
        out.ordinal_month = lunar_months_between(*start, month_start) + 1;
        out.months_in_year = lunar_months_between(*start, *next);
      }
      return out;
    }
    case CalendarSystem::Hebrew: {
      out.era_code = "am";
      out.era_year = raw->year;
      const bool leap_year = hebrew_leap_year(raw->extended_year);
      out.months_in_year = leap_year ? 13 : 12;
      if (raw->month < kHebrewAdarI) {
        out.month_code = static_cast<std::uint32_t>(raw->month + 1);
      } else if (raw->month == kHebrewAdarI) {
        out.month_code = 5;
        out.leap_month = true;
      } else {
        out.month_code = static_cast<std::uint32_t>(raw->month);
      }
      // In a common year the library skips number 5, so later months already equal their ordinal.
      // Adar, library month 6, is therefore the 6th month in a common year and the 7th in a leap
      // year.
      out.ordinal_month = static_cast<std::uint32_t>(leap_year || raw->month < kHebrewAdarI ? raw->month + 1 : raw->month);
      return out;
    }
    case CalendarSystem::Japanese: {
      const std::int32_t meiji = japanese_meiji_index();
      const std::int32_t modern = raw->era - meiji;
      if (modern >= 0 && modern < static_cast<std::int32_t>(kJapaneseModernEras.size())) {
        out.era_code = std::string(kJapaneseModernEras[static_cast<std::size_t>(modern)]);
        out.era_year = raw->year;
      } else {
        // Before Meiji the Gregorian count is used.
        out.era_code = out.extended_year > 0 ? "ce" : "bce";
        // Year 0 becomes 1 bce and -43 becomes 44 bce.
        out.era_year = out.extended_year > 0 ? out.extended_year : 1 - out.extended_year;
      }
      break;
    }
    default:
      out.era_code = std::string(single_era_code(system));
      out.era_year = raw->year;
      break;
  }
  out.month_code = static_cast<std::uint32_t>(raw->month + 1);
  out.ordinal_month = out.month_code;
  return out;
}

std::optional<std::int64_t> day_from_fields(CalendarSystem system, const DateFields& fields) {
  if (!is_real_system(system)) return std::nullopt;
  std::optional<std::int32_t> era;
  // Without an era code the year is taken as an extended year and shifted by the library offset.
  // With one, it is the year counted in that era and goes in unshifted.
  bool extended = fields.era_code.empty();
  std::int64_t library_year = fields.year;
  if (extended) {
    library_year = fields.year + library_year_offset(system);
  } else if (system == CalendarSystem::Japanese) {
    if (fields.era_code == "ce" || fields.era_code == "bce") {
      extended = true;
      // The reverse of the pre-Meiji case in date_from_day: 1 bce becomes 0, then passed as an
      // extended year.
      library_year = fields.era_code == "ce" ? fields.year : 1 - fields.year;
    } else {
      std::int32_t index = -1;
      for (std::size_t i = 0; i < kJapaneseModernEras.size(); ++i) {
        if (kJapaneseModernEras[i] == fields.era_code) index = static_cast<std::int32_t>(i);
      }
      if (index < 0) return std::nullopt;
      era = japanese_meiji_index() + index;
    }
  } else if (fields.era_code == single_era_code(system) && !single_era_code(system).empty()) {
    era = 0;
  } else {
    return std::nullopt;
  }

  // An ordinal month takes precedence: when it is present, fields.code is not looked at.
  if (fields.ordinal_month) {
    const std::uint32_t ordinal = *fields.ordinal_month;
    if (ordinal < 1 || ordinal > 13) return std::nullopt;
    if (cyclic_system(system)) {
      const auto start = lunisolar_year_start(system, library_year);
      const auto next = lunisolar_year_start(system, library_year + 1);
      if (!start || !next || ordinal > lunar_months_between(*start, *next)) return std::nullopt;
      // A probe in the middle of the wanted month, then back to its first day.
      const std::int64_t probe = *start + static_cast<std::int64_t>(std::floor((ordinal - 1) * 29.530589)) + 14;
      const auto raw = raw_fields(system, probe);
      if (!raw) return std::nullopt;
      const std::int64_t month_start = probe - (raw->day - 1);
      // Confirms that the probe landed in the wanted month; a neighbouring month gives no result
      // instead of a wrong date.
      if (lunar_months_between(*start, month_start) + 1 != ordinal) return std::nullopt;
      return month_start + fields.day - 1;
    }
    std::int32_t month = static_cast<std::int32_t>(ordinal) - 1;
    if (system == CalendarSystem::Hebrew) {
      const std::int64_t hebrew_year = extended ? library_year : fields.year;
      if (!hebrew_leap_year(hebrew_year)) {
        if (ordinal > 12) return std::nullopt;
        // Steps over the absent Adar I: in a common year ordinal 6 is first month 5, then 6, which
        // is Adar.
        if (month >= kHebrewAdarI) month += 1;
      }
    } else if (ordinal > 12) {
      return std::nullopt;
    }
    return make_day(system, era, library_year, extended, month, false, fields.day);
  }

  const MonthCode code = fields.code;
  if (code.number < 1 || code.number > 12) return std::nullopt;
  std::int32_t month = static_cast<std::int32_t>(code.number) - 1;
  bool leap = false;
  // The inverse of the Hebrew codes in date_from_day: 1 to 5 map to 0 to 4, leap 5 to Adar I, and
  // 6 to 12 stay as they are. No other leap code exists there.
  if (system == CalendarSystem::Hebrew) {
    if (code.leap) {
      if (code.number != 5) return std::nullopt;
      month = kHebrewAdarI;
    } else if (code.number >= 6) {
      month = static_cast<std::int32_t>(code.number);
    }
  } else if (cyclic_system(system)) {
    leap = code.leap;
  } else if (code.leap) {
    return std::nullopt;
  }
  return make_day(system, era, library_year, extended, month, leap, fields.day);
}

}  // namespace zazuv::realcal
