// Arbitrary bytes as a clipped page through the whole conversion to
// Markdown. A page that converts must give a note body with enough content,
// one line end at its end, a title within its limit, and no link that runs
// a script or opens a data address.

#include <algorithm>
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
  // A link target, not escaped text and not code: the "]" has no backslash
  // before it and no code span or fence is open on its line.
  const std::string low = lower(md);
  bool fenced = false;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < low.size(); ++i) {
    if (i == line_start && low.compare(i, 3, "```") == 0) fenced = !fenced;
    if (low[i] == '\n') line_start = i + 1;
    if (fenced || low[i] != ']' || (i > 0 && low[i - 1] == '\\')) continue;
    const std::string_view rest = std::string_view(low).substr(i);
    if (!(rest.starts_with("](javascript:") || rest.starts_with("](vbscript:") || rest.starts_with("](data:"))) continue;
    const std::string_view line = std::string_view(low).substr(line_start, i - line_start);
    if (std::count(line.begin(), line.end(), '`') % 2 == 0) std::abort();
  }
  return 0;
}
