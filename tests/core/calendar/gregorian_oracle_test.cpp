// The day numbers of the Gregorian rules against Python's date.toordinal,
// which counts 0001-01-01 as day 1 as well.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/calendar/gregorian.hpp"

namespace zazuv::gregorian {
namespace {

std::string go_run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(GregorianOracle, MatchesPythonOrdinals) {
  if (go_run("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
  // Every day of years 1 to 9999 in steps of 97 days, plus the month ends of
  // a few leap and century years.
  const std::string script =
      "import datetime\n"
      "d = datetime.date(1, 1, 1)\n"
      "step = datetime.timedelta(days=97)\n"
      "while True:\n"
      "    print(d.year, d.month, d.day, d.toordinal())\n"
      "    try:\n"
      "        d = d + step\n"
      "    except OverflowError:\n"
      "        break\n"
      "for y in (1600, 1700, 1900, 2000, 2024, 9998):\n"
      "    for m in range(1, 13):\n"
      "        last = datetime.date(y + (m == 12), m % 12 + 1, 1) - datetime.timedelta(days=1)\n"
      "        print(last.year, last.month, last.day, last.toordinal())\n"
      "print(9999, 12, 31, datetime.date.max.toordinal())\n";
  const std::string out = go_run("python3 -c '" + script + "'");
  std::istringstream lines(out);
  std::int64_t y = 0;
  std::uint32_t m = 0;
  std::uint32_t d = 0;
  std::int64_t ordinal = 0;
  std::size_t checked = 0;
  while (lines >> y >> m >> d >> ordinal) {
    ASSERT_EQ(day_number(y, m, d), ordinal) << y << "-" << m << "-" << d;
    ASSERT_EQ(date_of_day(ordinal), (Date{y, m, d})) << ordinal;
    ++checked;
  }
  EXPECT_GT(checked, 37'000u);
}

}  // namespace
}  // namespace zazuv::gregorian
