#pragma once
// crash.log: one line per unrecoverable failure, in the update folder, at
// most 16,384 bytes, only recent lines kept. A line holds a time, the
// version, a source location relative to the source tree and a kind, never
// the failure's message:
//
//   ts=1765000000 version=0.1.0-beta.1 at=src/core/x.cpp:12:5 kind=other
//
// The formatting and trimming here use no allocation and no locale, so the
// signal handlers of crash_hook.cpp use the same code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zazuv::report {

inline constexpr std::string_view kCrashLogName = "crash.log";
inline constexpr std::size_t kCrashLogCap = 16'384;
inline constexpr std::size_t kCrashExcerptCap = 4'000;
inline constexpr std::size_t kCrashVersionMax = 40;
inline constexpr std::size_t kCrashPathMax = 120;

// The source-root markers, tried in this order: what `at=` paths begin with.
inline constexpr std::array<std::string_view, 3> kSourceRoots = {"tests/", "tools/", "src/"};

inline constexpr std::array<std::string_view, 8> kCrashKinds = {
    "slice_bounds", "unwrap_none", "unwrap_err", "borrow", "arithmetic", "assert", "unreachable", "other"};

// "ts={} version={} at={} kind={}\n", the version reduced to 1 to 40 of
// [A-Za-z0-9._-] ("unknown" when none), the kind "other" unless it is
// non-empty and only of [a-z_].
std::string crash_line(std::uint64_t seconds, std::string_view version, std::string_view location,
                       std::string_view kind);
// The kind a failure message stands for.
std::string_view crash_kind(std::string_view message);
// The path from its first source-root marker on (backslashes as "/", at most
// 120 characters), ":" line ":" column; "<unknown>" in place of the path when
// no marker occurs.
std::string crash_location(std::string_view path, std::uint32_t line, std::uint32_t column);

// The recent valid lines of a crash log's text, joined by line feeds, at
// most 4,000 bytes (the newest kept); none when no line is valid.
std::optional<std::string> recent_crash_lines(std::string_view text);
// recent_crash_lines of <folder>/crash.log; none when it cannot be read.
std::optional<std::string> read_crash_log(const std::filesystem::path& folder);

// Appends a line to <folder>/crash.log (replaced whole through crash.log.tmp)
// and keeps its end within the cap. Errors are ignored; a line is dropped
// while another thread appends.
void append_crash_line(const std::filesystem::path& folder, std::string_view line);

namespace detail {

// Formats the line into `out` without allocating; gives its length (0 when
// `out` is too small). crash_line is this into a string.
std::size_t format_crash_line(std::span<char> out, std::uint64_t seconds, std::string_view version,
                              std::string_view location, std::string_view kind);
// Where the kept end of `text` starts when it exceeds `cap`: `cap` bytes
// before the end, moved on to a character boundary, then past the first
// line feed when one follows. 0 when it fits.
std::size_t trim_start(std::string_view text, std::size_t cap);
// The appending itself, with async-signal-safe calls only: the folder and
// the two file paths are NUL-terminated; `buffer` holds the kept end of the
// log plus the line (at least kCrashLogCap + the line's size).
void append_raw(const char* folder, const char* log_path, const char* tmp_path, std::string_view line,
                std::span<char> buffer);

}  // namespace detail

}  // namespace zazuv::report
