/*
 * Splits a moment into date and time of day to write it as UTC text.
 */
#include "core/project/records/recent_project.hpp"

#include <fmt/format.h>

namespace zazuv::recent {

std::string opened_at_text(std::chrono::sys_seconds at) {
  using namespace std::chrono;
  // Rounds down before 1970 too: -1 s gives 1969-12-31 and 23:59:59, never a negative time.
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

}  // namespace zazuv::recent
