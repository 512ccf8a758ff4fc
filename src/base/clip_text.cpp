#include "base/clip_text.hpp"

namespace zazuv::util {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where `text` is cut: text.size() when it is short enough.
std::size_t cut_at(std::string_view text, std::size_t max_chars) {
  const std::size_t max_bytes = max_chars * 4;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues(text[i])) {
      if (i < max_bytes) continue;
      // A run of stray continuation bytes: back to where the last character
      // began when that is near, else cut the run itself.
      std::size_t start = i;
      while (start > 0 && i - start < 3 && continues(text[start])) --start;
      return continues(text[start]) ? i : start;
    }
    if (chars == max_chars || i >= max_bytes) return i;
    ++chars;
  }
  return text.size();
}

// `text` up to `cut`, then the ellipsis.
std::string clipped(std::string_view text, std::size_t cut) {
  std::string out;
  out.reserve(cut + kEllipsis.size());
  out.append(text.substr(0, cut));
  out.append(kEllipsis);
  return out;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t max_chars) {
  const std::size_t cut = cut_at(text, max_chars);
  return cut == text.size() ? std::string(text) : clipped(text, cut);
}

std::string clip_path(std::string_view path) {
  if (path.size() <= kPathBytes) return std::string(path);
  // Back to where the split character began; a longer run of continuation
  // bytes is no character, and is cut where the bound falls.
  std::size_t cut = kPathBytes;
  while (cut > kPathBytes - 3 && continues(path[cut])) --cut;
  if (continues(path[cut])) cut = kPathBytes;
  return clipped(path, cut);
}

}  // namespace zazuv::util
