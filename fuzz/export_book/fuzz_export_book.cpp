// Builds the export document from arbitrary Markdown with review marks,
// under every choice of suggestions and comments. No hidden marker may
// survive, and nothing may crash, however deep or odd the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/export/build_book.hpp"
#include "core/export/review_marks.hpp"

namespace {

using namespace zazuv;
using namespace zazuv::export_;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check_text(std::string_view t) {
  if (has_markers(t)) fail("a marker survived");
}

void check_inlines(const std::vector<Inline>& list) {
  for (const Inline& i : list) {
    check_text(i.v);
    check_text(i.url);
    check_text(i.title);
    check_text(i.text);
    check_inlines(i.c);
  }
}

void check_blocks(std::vector<Block>& blocks) {
  for_each_block(blocks, [](Block& b) {
    check_inlines(b.c);
    check_text(b.v);
    check_text(b.alt);
    check_text(b.src);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  CompileInput in;
  in.project_id = "pfuzz001";
  in.title = body.substr(0, 16);
  in.lang = "en";
  in.suggestions = static_cast<CompileSuggestions>(data[0] % 3);
  in.comments = (data[0] & 4) ? CompileComments::keep : CompileComments::drop;
  in.entries.push_back({false, {}, {CompileGroup{{"d1"}, "T"}}});
  in.docs["d1"] = {body, "manuscript/d1.md"};
  ExportBook book = build_book(in, true, nullptr);
  for (Division& d : book.divisions)
    for (Chapter& c : d.chapters)
      for (Scene& s : c.scenes) check_blocks(s.blocks);
  for (Note& n : book.notes) check_blocks(n.blocks);
  return 0;
}
