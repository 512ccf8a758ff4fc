// Arbitrary bytes as a clipped page through the whole conversion to
// Markdown. A page that converts must give a note body with enough content,
// one line end at its end, a title within its limit, and no link that runs
// a script or opens a data address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "core/clip/html_to_markdown.hpp"

using namespace zazuv;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html = unicode::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto page = clip::html_to_markdown(html, "https://fuzz.example/a/b.html");
  if (!page) {
    if (page.error().failure != net::ClipFailure::no_article) std::abort();
    return 0;
  }
  const std::string& md = page->markdown;
  if (clip::content_chars(md) < clip::kMinContentChars) std::abort();
  if (md.empty() || md.back() != '\n' || (md.size() > 1 && md[md.size() - 2] == '\n')) std::abort();
  if (page->title.empty() || unicode::to_utf32(page->title).size() > clip::kClipTitleLimit) std::abort();
  const std::string low = lower(md);
  for (const char* bad : {"](javascript:", "](vbscript:", "](data:"}) {
    if (low.find(bad) != std::string::npos) std::abort();
  }
  return 0;
}
