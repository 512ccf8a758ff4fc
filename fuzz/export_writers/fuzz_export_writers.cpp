// Runs every writer over the export document of arbitrary Markdown. The
// HTML never carries a script element or a live script link, and the
// package writers never fail on content.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/export/build_book.hpp"
#include "core/export/docx_writer.hpp"
#include "core/export/epub_writer.hpp"
#include "core/export/html_writer.hpp"
#include "core/export/md_writer.hpp"

namespace {

using namespace zazuv;
using namespace zazuv::export_;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 32 * 1024) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  CompileInput in;
  in.project_id = "pfuzz001";
  in.title = body.substr(0, 24);
  in.author = body.substr(0, 8);
  in.lang = body.substr(0, 5);
  in.suggestions = static_cast<CompileSuggestions>(data[0] % 3);
  in.comments = (data[0] & 4) ? CompileComments::keep : CompileComments::drop;
  in.entries.push_back({(data[0] & 8) != 0, "Part", {CompileGroup{{"d1"}, "T"}, CompileGroup{{"d1"}, std::nullopt}}});
  in.docs["d1"] = {body, "manuscript/d1.md"};
  ExportBook book = build_book(in, (data[0] & 16) != 0, nullptr);
  CompilePreset preset = default_preset(CompileFormat::html);
  preset.font = body.substr(0, 12).empty() ? "F" : body.substr(0, 12);

  (void)md::write_book(book, "b-images");
  std::string html = lower(html::write_book(book, preset));
  if (html.find("<script") != std::string::npos) fail("a script element in the HTML");
  if (html.find("href=\"javascript:") != std::string::npos) fail("a live script link in the HTML");
  if (!epub::write_epub(book, preset, "2026-01-01T00:00:00Z")) fail("the EPUB writer failed");
  if (!docx::write_book(book, preset)) fail("the DOCX writer failed");
  return 0;
}
