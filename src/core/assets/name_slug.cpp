/*
 * Reduces an offered picture name to a short ASCII slug and joins it with a hash prefix and an
 * extension into an asset's file name.
 */
#include "core/assets/name_slug.hpp"

#include "base/unicode.hpp"

namespace zazuv::assets {
namespace {

std::string_view trim_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string name_slug(std::string_view offered_name) {
  std::string_view stem = offered_name;
  // A dot at the very front starts no extension, so ".png" becomes "png" and not "image".
  if (size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  std::string slug;
  // NFKD parts an accented letter into its base letter and a mark, so "Café 1.jpg" gives "cafe-1".
  for (char c : unicode::nfkd(stem)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) continue;  // what did not decompose to ASCII is dropped
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'z')) {
      slug += lower;
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  std::string_view cut = trim_dashes(slug);
  // Trimmed again because the cut may fall just after a dash.
  cut = trim_dashes(cut.substr(0, 40));
  return cut.empty() ? std::string("image") : std::string(cut);
}

std::string asset_file_name(std::string_view offered_name, std::string_view hash, std::string_view ext) {
  std::string name = name_slug(offered_name);
  name += '-';
  name += hash.substr(0, 12);
  name += '.';
  name += ext;
  return name;
}

}  // namespace zazuv::assets
