/*
 * Supplies Gregorian month names, era names and date labels in English and Indonesian from four
 * fixed tables. Labels start from a day number, which date_of_day splits into year, month and day;
 * the texts are then joined from the short month name and year_label. The alias and era lists
 * serve the opposite direction, giving the names a typed date may use. No function keeps state.
 */
#include "core/calendar/gregorian_text.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/calendar/gregorian.hpp"

namespace zazuv::gregorian {
namespace {

using Names = std::array<std::string_view, 12>;

constexpr Names kEnglishFull = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
constexpr Names kEnglishShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr Names kIndonesianFull = {"Januari", "Februari", "Maret",     "April",   "Mei",      "Juni",
                                   "Juli",    "Agustus",  "September", "Oktober", "November", "Desember"};
constexpr Names kIndonesianShort = {"Jan", "Feb", "Mar", "Apr", "Mei", "Jun",
                                    "Jul", "Agu", "Sep", "Okt", "Nov", "Des"};

// Clamping keeps the table lookups within their twelve entries for any input, so a bad month
// yields a wrong name rather than a read past the array.
std::size_t month_index(std::uint32_t month) {
  if (month < 1) return 0;
  if (month > 12) return 11;
  return month - 1;
}

}  // namespace

std::string month_name(std::uint32_t month, bool indonesian) {
  return std::string((indonesian ? kIndonesianFull : kEnglishFull)[month_index(month)]);
}

std::string short_month_name(std::uint32_t month, bool indonesian) {
  return std::string((indonesian ? kIndonesianShort : kEnglishShort)[month_index(month)]);
}

std::string month_name_of_day(std::int64_t day, bool indonesian) {
  return short_month_name(date_of_day(day).month, indonesian);
}

// Years are astronomical, so there is a shift of one before year 1: 0 becomes "1 BCE" and -43
// becomes "44 BCE".
std::string year_label(std::int64_t year, bool indonesian) {
  if (year > 0) return fmt::format("{}", year);
  // 1 - year in unsigned arithmetic stays exact even for the smallest year.
  const std::uint64_t before = 1u - static_cast<std::uint64_t>(year);
  return fmt::format("{} {}", before, indonesian ? "SM" : "BCE");
}

// The numbers follow the order of Precision, which date_label casts to this type; reordering that
// enum would change the text chosen here. Hour and minute give the day text, since the clock is
// added by the caller.
std::string display(std::int64_t day, std::uint8_t precision, bool indonesian) {
  const Date d = date_of_day(day);
  const std::string year = year_label(d.year, indonesian);
  if (precision <= 1) return year;
  const std::string month = short_month_name(d.month, indonesian);
  if (precision == 2) return fmt::format("{} {}", month, year);
  return fmt::format("{} {} {}", d.day, month, year);
}

std::string day_month_label(std::int64_t day, bool indonesian) {
  const Date d = date_of_day(day);
  return fmt::format("{} {}", d.day, short_month_name(d.month, indonesian));
}

std::vector<std::vector<std::string>> month_aliases() {
  std::vector<std::vector<std::string>> out;
  out.reserve(12);
  for (std::size_t i = 0; i < 12; ++i) {
    std::vector<std::string> names;
    for (std::string_view n : {kEnglishFull[i], kIndonesianFull[i], kEnglishShort[i], kIndonesianShort[i]}) {
      // Comparison is with the last kept name alone. April shrinks to "April", "Apr", but May
      // keeps "May", "Mei", "May", "Mei", so users of the list must accept repeats.
      if (names.empty() || names.back() != n) names.emplace_back(n);
    }
    out.push_back(std::move(names));
  }
  return out;
}

// The flag selects the counting direction in compose. Backward eras start at 0, so their year 1 is
// astronomical year 0; forward eras start at 1, so their years stay unchanged.
std::vector<CalendarEra> eras() {
  return {
      {"BCE", 0, true}, {"BC", 0, true}, {"SM", 0, true},
      {"CE", 1, false}, {"AD", 1, false}, {"M", 1, false},
  };
}

std::vector<MonthStart> months_of_year(std::int64_t year, bool indonesian) {
  std::vector<MonthStart> out;
  out.reserve(12);
  for (std::uint32_t m = 1; m <= 12; ++m) {
    const std::int64_t start = day_number(year, m, 1);
    // The label is found by converting the start day back to a date, which gives the short name,
    // unlike month_names.
    out.push_back({month_name_of_day(start, indonesian), start});
  }
  return out;
}

std::vector<std::string> month_names(bool indonesian) {
  std::vector<std::string> out;
  out.reserve(12);
  for (std::uint32_t m = 1; m <= 12; ++m) out.push_back(month_name(m, indonesian));
  return out;
}

}  // namespace zazuv::gregorian
