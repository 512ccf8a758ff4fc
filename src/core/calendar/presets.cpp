/*
 * Builds three invented calendars as plain values, each filled in from a default CustomCalendar,
 * so whatever a builder does not set keeps the record's own default. The twelve equal months come
 * from the shared helper, and the other two calendars spell out their tables.
 */
#include "core/calendar/presets.hpp"

#include <fmt/format.h>

namespace zazuv::calendar {
namespace {

CustomCalendar twelve_by_thirty() {
  CustomCalendar cal;
  cal.name = "12 × 30 days";
  for (std::uint32_t m = 1; m <= 12; ++m) push_default_month(cal, m);
  return cal;
}

CustomCalendar renamed_earth() {
  CustomCalendar cal;
  cal.name = "Renamed Earth";
  cal.months = {{"Deepwinter", 31}, {"Thaw", 28},    {"Seedtime", 31}, {"Rains", 30},
                {"Bloom", 31},      {"Highsun", 30}, {"Harvest", 31},  {"Embers", 31},
                {"Fallow", 30},     {"Mist", 31},    {"Frost", 30},    {"Longnight", 31}};
  cal.eras = {{"Common Reckoning", "CR", 1, false}};
  cal.leap = LeapRule{4, 1, 1};
  return cal;
}

CustomCalendar reckoning_of_aster() {
  CustomCalendar cal;
  cal.name = "Reckoning of Aster";
  // Ten months of 30 days and Hollowtide's 5 make 305 days, which is 61 of the five-day weeks
  // below.
  cal.months = {{"Frostmoon", 30}, {"Thawmoon", 30},    {"Seedmoon", 30},    {"Bloommoon", 30},
                {"Sunmoon", 30},   {"Harvestmoon", 30}, {"Embermoon", 30},   {"Starmoon", 30},
                {"Lanternmoon", 30}, {"Deepmoon", 30},  {"Hollowtide", 5}};
  cal.eras = {{"Before Rising", "BR", 0, true}, {"After Rising", "AR", 1, false}};
  cal.leap = LeapRule{4, 10, 1};
  cal.weekdays = {"Moonday", "Emberday", "Tideday", "Starday", "Restday"};
  return cal;
}

}  // namespace

// Appends at the end; the number goes into the name only, so the caller's order of calls decides
// the month's place.
void push_default_month(CustomCalendar& cal, std::uint32_t number) {
  cal.months.push_back({fmt::format("Month {}", number), 30});
}

std::vector<CustomCalendar> presets() { return {twelve_by_thirty(), renamed_earth(), reckoning_of_aster()}; }

}  // namespace zazuv::calendar
