/*
 * Defines how statistics rows and file names look as text, and reads both back. format_stats_row
 * and parse_stats_row mirror each other, with characters before words in both. append_rows_text
 * builds a whole new file text from the old one, touching no file itself. Names follow
 * "device.csv" for the current file and "device.part.csv" for a part, and the readers of names
 * split at the first dot.
 */
#include "core/stats/stats_row.hpp"

#include <fmt/format.h>

#include <charconv>

namespace zazuv::stats {

namespace {

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = trim_ws(s);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  const char* first = s.data();
  // std::from_chars takes a minus but no plus, so the plus is stepped over by hand.
  if (*first == '+') ++first;  // a sign is accepted on reading only
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  // Rejects overflow, trailing characters as in "12x", and a lone "+".
  if (ec != std::errc() || ptr != s.data() + s.size() || first == s.data() + s.size()) return std::nullopt;
  return v;
}

bool only_white_space(std::string_view s) { return trim_ws(s).empty(); }

}  // namespace

// The document id is written unquoted, so it must hold no comma or line break if parse_stats_row
// is to read it back.
std::string format_stats_row(const StatsRow& row) {
  return fmt::format("{},{},{},{}\n", to_rfc3339(row.ts), row.doc_id, row.chars, row.words);
}

std::optional<StatsRow> parse_stats_row(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Fields beyond the fourth are ignored. The header has four fields too, but fails below because
  // "ts" is no date-time.
  if (fields.size() < 4) return std::nullopt;
  auto ts = parse_rfc3339(fields[0]);
  auto chars = parse_i64(fields[2]);
  auto words = parse_i64(fields[3]);
  if (!ts || !chars || !words) return std::nullopt;
  return StatsRow{*ts, std::string(fields[1]), *chars, *words};
}

std::string append_rows_text(std::optional<std::string_view> existing, const std::vector<StatsRow>& rows) {
  std::string text;
  if (!existing) {
    text = fmt::format("{}\n", kStatsHeader);
  } else if (only_white_space(*existing)) {
    text = std::string(*existing);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += fmt::format("{}\n", kStatsHeader);
  } else {
    text = std::string(*existing);
    // Closes an unfinished last line, so the first new row does not run into it. The text is not
    // empty here, which makes back() valid.
    if (text.back() != '\n') text += '\n';
  }
  for (const StatsRow& row : rows) text += format_stats_row(row);
  return text;
}

std::string device_file_path(std::string_view device) {
  return fmt::format("{}/{}.csv", kStatsFolder, device);
}

std::string device_part_path(std::string_view device, std::string_view part) {
  return fmt::format("{}/{}.{}.csv", kStatsFolder, device, part);
}

std::optional<std::string> device_from_file_name(std::string_view name) {
  if (!name.ends_with(".csv")) return std::nullopt;
  name.remove_suffix(4);
  // "desk.20240131-0915.csv" and "desk.csv" both give "desk"; without a dot, find returns npos and
  // substr keeps the whole name.
  std::string_view device = name.substr(0, name.find('.'));
  if (device.empty()) return std::nullopt;
  return std::string(device);
}

std::optional<std::string> part_day(std::string_view name) {
  if (!name.ends_with(".csv")) return std::nullopt;
  name.remove_suffix(4);
  std::size_t dot = name.find('.');
  // No dot is left in a current file's name, so it has no day.
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(dot + 1);
  // Only the length is checked: "desk.20240131-0915.csv" gives "20240131", and the eight
  // characters are not tested for being digits.
  if (rest.size() < 8) return std::nullopt;
  return std::string(rest.substr(0, 8));
}

}  // namespace zazuv::stats
