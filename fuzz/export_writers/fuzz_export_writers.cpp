// Runs every writer over the export document of arbitrary Markdown. The
// HTML never carries a script element or a live script link, the package
// writers never fail on content, and the PDF writer's book data reads back
// as JSON with no live script link and no comment text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "core/export/build_book.hpp"
#include "core/export/link_scheme.hpp"
#include "core/export/pdf/pdf_writer.hpp"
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

// Folds only ASCII A to Z and leaves other bytes alone, so multi-byte UTF-8 passes through
// unchanged. The searches in the HTML then need one lower-case spelling each to catch mixed case
// such as "<ScRipt".
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Walks the whole value depth first: arrays by element, objects by member after their own "t" has
// been looked at. Scalars end the recursion.
void check_book_data(const json::Value& v) {
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) check_book_data(e);
    return;
  }
  if (!v.is_object()) return;
  const json::Value* t = v.find("t");
  if (t && t->is_string() && t->as_string() == "link") {
    const json::Value* url = v.find("url");
    // A link without a string url fails too, so a changed field name or type cannot slip past the
    // scheme test.
    if (!url || !url->is_string() || is_script_url(url->as_string())) fail("a live script link in the book data");
  }
  // The presence of the member is enough to fail, even when its text is empty, and this holds
  // under both settings for comments.
  if (t && t->is_string() && t->as_string() == "comment" && v.find("text")) fail("a comment text in the book data");
  for (const json::Member& m : v.as_object()) check_book_data(m.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte holds the options, so empty input must leave here: data[0] would be out of
  // bounds and size - 1 would wrap.
  if (size == 0 || size > 32 * 1024) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  CompileInput in;
  in.project_id = "pfuzz001";
  in.title = body.substr(0, 24);
  in.author = body.substr(0, 8);
  in.lang = body.substr(0, 5);
  // The remainder takes the whole byte, so it is not independent of the flag bits below. A first
  // byte of 28 (16 + 8 + 4) gives suggestions value 1, keeps comments and sets both later flags.
  in.suggestions = static_cast<CompileSuggestions>(data[0] % 3);
  in.comments = (data[0] & 4) ? CompileComments::keep : CompileComments::drop;
  // The same document goes in twice, once under the title "T" and once with no title, so the
  // writers meet repeated content.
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
  // Loaded once, by the first input that gets this far, and shared by all later runs.
  static const pdf::FontSet fonts = pdf::load_embedded_fonts();
  std::string book_data = json::write(pdf::book_json(book, default_preset(CompileFormat::pdf), "Libertinus Serif", fonts));
  auto back = json::parse(book_data);
  if (!back) fail("the book data does not read back");
  check_book_data(*back);
  return 0;
}
