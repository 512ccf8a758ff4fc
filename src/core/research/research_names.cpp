/*
 * Derives stems, extensions and titles from file names and decides by text alone whether a path or
 * name is acceptable. Nothing here touches the disk, so a path that passes may still be missing or
 * lead elsewhere through a link. The stem and the extension split at the same last dot, so they
 * fit together again when a file is stored.
 */
#include "core/research/research_names.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace zazuv::research {
namespace {

std::string ascii_lower_copy(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Lower case and without the dot, as the lookup compares them. Keep the count in step: a larger
// one would leave empty entries at the end.
constexpr std::array<std::string_view, 47> kExternalExtensions = {
    "doc",  "docx", "odt",  "rtf",  "txt",  "pages", "fdx",  "fountain", "xls",  "xlsx", "ods", "csv",
    "tsv",  "numbers", "ppt", "pptx", "odp", "key",   "epub", "mobi",     "azw",  "azw3", "fb2", "djvu",
    "heic", "heif", "tif",  "tiff", "bmp",  "avif",  "psd",  "mp3",      "m4a",  "wav",  "flac", "ogg",
    "oga",  "opus", "aac",  "aif",  "aiff", "mp4",   "m4v",  "mov",      "webm", "mkv",  "avi",
};

}  // namespace

std::string file_stem(std::string_view name) {
  // "a.tar.gz" gives "a.tar", and ".env" stays whole because its dot leads.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string lower_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return unicode::to_lower(name.substr(dot + 1));
}

std::string stored_extension(std::string_view name) {
  std::string ext = lower_extension(name);
  return ext == "txt" ? std::string("md") : ext;
}

bool is_markdown_ext(std::string_view ext) { return ext == "md" || ext == "markdown"; }

std::string collapse_spaces_clip(std::string_view text, std::size_t limit) {
  std::u32string joined;
  bool gap = false;
  for (char32_t c : unicode::to_utf32(text)) {
    if (unicode::is_white_space(c)) {
      // White space only notes a gap, written once the next character comes, so leading and
      // trailing runs leave nothing behind.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += U' ';
    gap = false;
    joined += c;
  }
  // The limit counts code points, not bytes. Clipping can end on a blank, which the loop below
  // removes: "a b c" at 4 becomes "a b " and then "a b".
  if (joined.size() > limit) joined.resize(limit);
  while (!joined.empty() && unicode::is_white_space(joined.back())) joined.pop_back();
  return unicode::to_utf8(joined);
}

bool opens_externally(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Windows drops trailing dots and blanks from a name, so the extension tested here could differ
  // from the one opened.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (!std::ranges::all_of(ext, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
  // Only ASCII letters are lowered: "DOCX" matches, while the Kelvin sign U+212A is not folded
  // into the k of "key".
  return std::ranges::find(kExternalExtensions, ascii_lower_copy(ext)) != kExternalExtensions.end();
}

bool is_safe_research_path(std::string_view path) {
  if (path.find_first_of("\\:") != std::string_view::npos || path.starts_with('/') ||
      !path.starts_with("research/"))
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty segment covers "research//a" as well as "research/", where nothing follows the last
    // slash.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_research_path(std::string_view path) { return path == "research" || path.starts_with("research/"); }

}  // namespace zazuv::research
