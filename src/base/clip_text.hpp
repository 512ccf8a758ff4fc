#pragma once
// Texts from outside quoted in a message: an error line names the id, the
// name or the path it was given, but never carries megabytes of it.

#include <cstddef>
#include <string>
#include <string_view>

namespace zazuv::util {

// How many characters of an outside text a message quotes.
inline constexpr std::size_t kQuotedChars = 300;
// How many characters of a sentence of the program's own a message keeps
// when the sentence may carry an outside text (a child program's report, a
// parser's account of a file): long enough for the report, never megabytes.
inline constexpr std::size_t kReportChars = 4000;

// How many bytes of a path a message shows: the longest path the system
// takes, so that every path it can name is shown whole.
inline constexpr std::size_t kPathBytes = 4096;

// `text` as it is when it holds at most `max_chars` characters; otherwise
// its first `max_chars` characters followed by "…". The cut falls between
// two UTF-8 characters, and after at most 4 × `max_chars` bytes, so bytes
// that are no UTF-8 are bounded as well.
std::string clip_text(std::string_view text, std::size_t max_chars = kQuotedChars);

// `path` as it is when it holds at most kPathBytes bytes; otherwise its
// first kPathBytes bytes, less a character the cut would split, followed by
// "…".
std::string clip_path(std::string_view path);

}  // namespace zazuv::util
