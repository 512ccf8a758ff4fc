#pragma once
// Where prose stands in a Markdown text: the paragraphs, headings and table
// cells of its parse, so that code blocks and raw HTML blocks are never read
// as prose.

#include <cstddef>
#include <string_view>
#include <vector>

namespace zazuv::text {

// Byte offsets into the text, `end` exclusive.
struct Region {
  std::size_t start;
  std::size_t end;
};

// The prose regions of `text`, sorted and without overlaps.
std::vector<Region> prose_regions(std::string_view text);

}  // namespace zazuv::text
