#pragma once
// Gregorian texts in the two display languages (indonesian = false is
// English): month names, year labels, date labels, and the names a typed
// date may use for months and eras.

#include <cstdint>
#include <string>
#include <vector>

#include "core/calendar/calendar_era.hpp"
#include "core/calendar/month_start.hpp"

namespace zazuv::gregorian {

// Both clamp the month: 0 gives January, values above 12 give December.
std::string month_name(std::uint32_t month, bool indonesian);
std::string short_month_name(std::uint32_t month, bool indonesian);
std::string month_name_of_day(std::int64_t day, bool indonesian);  // the short name
// "2024"; year 0 and earlier as "1 BCE" ("1 SM" in Indonesian).
std::string year_label(std::int64_t year, bool indonesian);
// Precision 0 era, 1 year: "2024"; 2 month: "Mar 2024"; 3 and finer: "5 Mar 2024".
std::string display(std::int64_t day, std::uint8_t precision, bool indonesian);
std::string day_month_label(std::int64_t day, bool indonesian);  // "5 Mar"
// For each month: English full, Indonesian full, English short, Indonesian
// short, an entry dropped when it equals the one just before it.
std::vector<std::vector<std::string>> month_aliases();
std::vector<CalendarEra> eras();
// The twelve months of a year: first day and short name, for the working
// calendar's month lists.
std::vector<MonthStart> months_of_year(std::int64_t year, bool indonesian);
// The twelve full month names, for choosing a month.
std::vector<std::string> month_names(bool indonesian);

}  // namespace zazuv::gregorian
