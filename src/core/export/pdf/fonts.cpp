/*
 * Turns the carried font bytes into a FontSet and answers which font families are known. Names
 * pass through fold_family both when stored and when looked up, so the two sides match whatever
 * their case. Installed fonts add only their family names; the files handed on are the carried
 * ones.
 */
#include "core/export/pdf/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/unistr.h>

#include <mutex>

extern "C" {
// The symbols come from assembler labels, hence C linkage; declared as arrays, their names are the
// addresses themselves.
extern const char zazuv_font_regular[], zazuv_font_regular_end[];
extern const char zazuv_font_italic[], zazuv_font_italic_end[];
extern const char zazuv_font_bold[], zazuv_font_bold_end[];
extern const char zazuv_font_bold_italic[], zazuv_font_bold_italic_end[];
extern const char zazuv_font_licence[], zazuv_font_licence_end[];
}

namespace zazuv::pdf {

namespace {

std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The families fontconfig knows, each under every name it gives.
void add_system_families(std::set<std::string>& out) {
  // A configuration of our own rather than fontconfig's current one, so it is destroyed below.
  // Without one, the set keeps just the names it had.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* list = FcFontList(config, pattern, os);
  if (list != nullptr) {
    for (int i = 0; i < list->nfont; ++i) {
      FcChar8* family = nullptr;
      // The string belongs to the pattern and is not freed here; the loop ends at the first index
      // k that has no name.
      for (int k = 0; FcPatternGetString(list->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
        out.insert(fold_family(reinterpret_cast<const char*>(family)));
    }
    FcFontSetDestroy(list);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
}

}  // namespace

// Full Unicode folding, not plain lower-casing: "Weiß" and "WEISS" both become "weiss".
std::string fold_family(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

bool FontSet::has_family(std::string_view name) const { return families.contains(fold_family(name)); }

FontSet load_embedded_fonts() {
  FontSet set;
  set.files = {
      {"LibertinusSerif-Regular.otf", span(zazuv_font_regular, zazuv_font_regular_end)},
      {"LibertinusSerif-Italic.otf", span(zazuv_font_italic, zazuv_font_italic_end)},
      {"LibertinusSerif-Bold.otf", span(zazuv_font_bold, zazuv_font_bold_end)},
      {"LibertinusSerif-BoldItalic.otf", span(zazuv_font_bold_italic, zazuv_font_bold_italic_end)},
  };
  set.families.insert(fold_family("Libertinus Serif"));
  return set;
}

const FontSet& embedded_fonts() {
  static std::once_flag once;
  static FontSet set;
  // The set is written only inside this call, so threads that arrive together wait for it and then
  // read a finished set.
  std::call_once(once, [] {
    set = load_embedded_fonts();
    add_system_families(set.families);
  });
  return set;
}

std::string_view font_licence() { return span(zazuv_font_licence, zazuv_font_licence_end); }

}  // namespace zazuv::pdf
