#pragma once
// The font families installed on the system, for the editor's font choice.

#include <string>
#include <vector>

#include "core/project/records/app_payloads.hpp"

namespace zazuv::fonts {

// One face as the system's font list gives it.
struct FontFace {
  std::string family;
  bool monospace = false;
};

// One entry per distinct family name (trimmed; empty names and names that
// begin with "." left out) in byte order of the names; a family is
// monospace only when every one of its faces is.
std::vector<SystemFont> gather_families(const std::vector<FontFace>& faces);
// Every face of the system's and the user's font folders (fontconfig).
std::vector<SystemFont> scan_system_fonts();

}  // namespace zazuv::fonts
