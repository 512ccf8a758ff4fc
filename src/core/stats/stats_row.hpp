#pragma once
// One line of a device's statistics file and the file's text rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stats/local_time.hpp"

namespace zazuv::stats {

inline constexpr std::string_view kStatsHeader = "ts,doc_id,delta_chars,delta_words";
inline constexpr std::string_view kStatsFolder = ".zazuv/stats";
// A current file at least this large is moved aside before rows are added.
inline constexpr std::uint64_t kRotateBytes = 262144;

struct StatsRow {
  LocalTime ts;          // the local minute the change was gathered in
  std::string doc_id;
  std::int64_t chars = 0;
  std::int64_t words = 0;
  bool operator==(const StatsRow&) const = default;
};

// "{ts},{doc_id},{chars},{words}\n".
std::string format_stats_row(const StatsRow& row);
// A line of a statistics file; none for the header and for damaged lines.
std::optional<StatsRow> parse_stats_row(std::string_view line);

// The text of the current file after the rows are added: a missing file (or
// one of white space only) starts with the header line, a text that does not
// end in a line feed gets one.
std::string append_rows_text(std::optional<std::string_view> existing,
                             const std::vector<StatsRow>& rows);

// The project-relative paths of a device's files.
std::string device_file_path(std::string_view device);
std::string device_part_path(std::string_view device, std::string_view part);
// The device a statistics file name belongs to; none for a name that does
// not end in ".csv" or has nothing before its first ".".
std::optional<std::string> device_from_file_name(std::string_view name);
// The "%Y%m%d" day of a part's rotation stamp.
std::optional<std::string> part_day(std::string_view name);

// The part a full current file is moved to: the minute stamp, or the stamp
// with "-2", "-3"... when taken. `taken` answers for a project-relative path.
template <typename Taken>
std::string free_part_path(std::string_view device, const std::string& stamp, Taken&& taken) {
  std::string path = device_part_path(device, stamp);
  for (unsigned n = 2; taken(path); ++n) path = device_part_path(device, stamp + "-" + std::to_string(n));
  return path;
}

}  // namespace zazuv::stats
