// Typed story dates: reading and showing 100,000 dates of mixed forms in the
// Gregorian working calendar, and showing them in a real calendar, beside
// ICU's own formatting of the same days.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <random>
#include <string>
#include <vector>

#include "core/calendar/display.hpp"
#include "core/calendar/gregorian.hpp"
#include "core/calendar/gregorian_text.hpp"
#include "core/calendar/typed_date.hpp"

namespace {

using namespace zazuv;

constexpr std::size_t kDates = 100'000;

// The two lists run in step: typed[i] is written from days[i]. The circa-year and month-year forms
// drop the day, so those texts cannot lead back to the exact number beside them.
struct Sample {
  std::vector<std::string> typed;
  std::vector<std::int64_t> days;
};

// Canonical texts, day-month-year and month-day-year with names, circa
// years, month and year forms and times of day, in equal shares.
const Sample& sample() {
  // Built on the first call and then shared. Each benchmark calls sample() before its timing loop,
  // so making the dates is not measured.
  static const Sample s = [] {
    Sample out;
    // The fixed seed gives each run the same dates, so timings from two runs can be compared.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> day_dist(gregorian::day_number(1, 1, 1),
                                                         gregorian::day_number(2200, 12, 31));
    for (std::size_t i = 0; i < kDates; ++i) {
      const std::int64_t day = day_dist(rng);
      const gregorian::Date d = gregorian::date_of_day(day);
      const std::string month = gregorian::month_name(d.month, false);
      std::string text;
      // 100,000 is 6 × 16,666 + 4, so the first four forms get one text more than the last two.
      switch (i % 6) {
        // Only this form pads the year: year 33 is written 0033 here and 33 in the others.
        case 0: text = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); break;
        case 1: text = fmt::format("{} {} {}", d.day, month, d.year); break;
        case 2: text = fmt::format("{} {}, {}", gregorian::short_month_name(d.month, false), d.day, d.year); break;
        case 3: text = fmt::format("c. {}", d.year); break;
        case 4: text = fmt::format("{} {}", month, d.year); break;
        default: text = fmt::format("{} {} {} 14:30", d.day, month, d.year); break;
      }
      out.typed.push_back(std::move(text));
      out.days.push_back(day);
    }
    return out;
  }();
  return s;
}

void BM_ParseAndShowTyped(benchmark::State& state) {
  const auto& s = sample();
  const auto cal = calendar::gregorian_calendar(false);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& t : s.typed) {
      const auto instant = calendar::parse_typed_date_strict(cal, t);
      // A text that does not parse adds no bytes, yet it still counts as an item below.
      if (instant) bytes += calendar::display_instant(cal, *instant).size();
    }
    // Keeps the sum in use, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDates));
}
BENCHMARK(BM_ParseAndShowTyped)->Unit(benchmark::kMillisecond);

void BM_ShowGregorian(benchmark::State& state) {
  const auto& s = sample();
  const auto cal = calendar::gregorian_calendar(false);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::int64_t day : s.days) {
      // Starts from the day number, so no parsing is timed here.
      bytes += calendar::display_instant(cal, {day, std::nullopt, false, Precision::Day}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDates));
}
BENCHMARK(BM_ShowGregorian)->Unit(benchmark::kMillisecond);

void BM_ShowPersian(benchmark::State& state) {
  const auto& s = sample();
  // The calendar is made once, outside the loop, so only the showing is timed.
  const auto cal = *calendar::from_config({CalendarSystem::Persian, {}, {}}, false);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::int64_t day : s.days) {
      bytes += calendar::display_instant(cal, {day, std::nullopt, false, Precision::Day}).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDates));
}
BENCHMARK(BM_ShowPersian)->Unit(benchmark::kMillisecond);

// The peer: ICU's formatter on the same days ("d MMM y", and the Persian
// calendar's "d MMMM y G").
void icu_format_all(benchmark::State& state, const char* locale, const char* pattern) {
  const auto& s = sample();
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString(pattern), icu::Locale(locale), status);
  // The times formatted below are midnights in GMT; a zone west of it would show the day before.
  fmt.setTimeZone(*icu::TimeZone::getGMT());
  for (auto _ : state) {
    std::size_t bytes = 0;
    icu::UnicodeString out;
    std::string utf8;
    for (std::int64_t day : s.days) {
      // ICU appends to the string it is given, and so does toUTF8String, so both buffers are
      // emptied for each date. Reusing them avoids building new ones.
      out.remove();
      // ICU counts milliseconds from 1970-01-01, which is day 719,163 here: day 719,164 becomes
      // 86,400,000, midnight on 2 January 1970.
      fmt.format(static_cast<double>(day - 719'163) * 86'400'000.0, out);
      utf8.clear();
      out.toUTF8String(utf8);
      bytes += utf8.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDates));
}

void BM_IcuFormatGregorian(benchmark::State& state) { icu_format_all(state, "en", "d MMM y"); }
BENCHMARK(BM_IcuFormatGregorian)->Unit(benchmark::kMillisecond);

// The calendar keyword in the locale makes ICU convert the day to a Persian date; the pattern
// alone would not.
void BM_IcuFormatPersian(benchmark::State& state) { icu_format_all(state, "en@calendar=persian", "d MMMM y G"); }
BENCHMARK(BM_IcuFormatPersian)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
