#pragma once
// The PDF writer's fonts: the four Libertinus Serif faces carried in the
// program, and the families of the fonts installed on the system.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::pdf {

struct FontFile {
  std::string_view name;   // file name, for the engine's bundle
  std::string_view bytes;  // OpenType data, part of the program
};

struct FontSet {
  std::vector<FontFile> files;    // handed to the engine
  std::set<std::string> families;  // lower-cased family names

  // Case-insensitive (ASCII and beyond, through the same folding).
  bool has_family(std::string_view name) const;
};

// The carried faces alone, with the family "Libertinus Serif".
FontSet load_embedded_fonts();

// The carried faces and every family installed on the system, built once
// per run on first use; shared read-only afterwards.
const FontSet& embedded_fonts();

// The licence text of the carried faces.
std::string_view font_licence();

std::string fold_family(std::string_view name);

}  // namespace zazuv::pdf
