/*
 * Turns formats into names and back, supplies the preset each format starts from and tidies the
 * author's name. Lookups go by position: an enumerator's value is its index into the tables of the
 * header. The preset list is built in the same order, so `format_index` also finds a format's
 * entry in it.
 */
#include "core/export/compile_config.hpp"

namespace zazuv::export_ {

std::string_view format_name(CompileFormat f) { return kCompileFormatNames[format_index(f)]; }

std::size_t format_index(CompileFormat f) { return static_cast<std::size_t>(f); }

std::optional<CompileFormat> format_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCompileFormatNames.size(); ++i)
    if (kCompileFormatNames[i] == name) return kCompileFormats[i];
  return std::nullopt;
}

CompilePreset default_preset(CompileFormat format) {
  CompilePreset p;
  p.format = format;
  p.font = "Libertinus Serif";
  switch (format) {
    case CompileFormat::md:
      p.paragraphs = CompileParagraphs::spaced;
      break;
    case CompileFormat::docx:
      p.page = PageSize::a4;
      p.font = "Times New Roman";
      p.running_heads = true;
      p.page_numbers = true;
      break;
    case CompileFormat::pdf:
      p.running_heads = true;
      p.page_numbers = true;
      break;
    case CompileFormat::html:
    case CompileFormat::epub:
      break;
  }
  return p;
}

std::vector<CompilePreset> default_presets() {
  std::vector<CompilePreset> out;
  for (CompileFormat f : kCompileFormats) out.push_back(default_preset(f));
  return out;
}

std::optional<std::string> collapse_author(std::string_view text) {
  std::string out;
  bool gap = false;
  // A blank is only noted, and written once another visible character follows. For "  Ann \t Lee "
  // the leading run finds `out` empty, the middle run becomes one blank and the last is never
  // written, which gives "Ann Lee".
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace zazuv::export_
