/*
 * Turns fontconfig's list of faces into one entry per family. The scan copies each face's first
 * family name and its spacing into plain records, frees the fontconfig objects and hands the
 * records on. The merging step needs no fontconfig, so it also works on a list made by hand.
 */
#include "shell/system_fonts.hpp"

#include <map>

#include <fontconfig/fontconfig.h>

#include "base/unicode.hpp"

namespace zazuv::fonts {

std::vector<SystemFont> gather_families(const std::vector<FontFace>& faces) {
  std::map<std::string, bool> families;
  for (const FontFace& face : faces) {
    std::string name = unicode::trim_white_space(face.family);
    if (name.empty() || name.front() == '.') continue;
    auto [it, fresh] = families.try_emplace(std::move(name), face.monospace);
    // One proportional face settles it for the family: "Foo" monospace, then "Foo " proportional,
    // give a single "Foo" that is not monospace.
    if (!fresh) it->second = it->second && face.monospace;
  }
  std::vector<SystemFont> out;
  out.reserve(families.size());
  for (auto& [name, mono] : families) out.push_back(SystemFont{name, mono});
  return out;
}

std::vector<SystemFont> scan_system_fonts() {
  std::vector<FontFace> faces;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  // If either object could not be made, the set stays null, the loop is skipped and the result is
  // empty.
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    int spacing = FC_PROPORTIONAL;
    // A face that states no spacing counts as proportional.
    const bool mono = FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
    // A face may carry further family names (localised or style-linked
    // ones); its family is the first.
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
      // The name belongs to the pattern, so it is copied before the set is destroyed.
      faces.push_back(FontFace{reinterpret_cast<const char*>(family), mono});
    }
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return gather_families(faces);
}

}  // namespace zazuv::fonts
