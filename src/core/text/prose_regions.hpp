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

// The prose regions and, in text order, the verbatim ones: code blocks and
// raw HTML blocks, whole lines each. What lies in neither is markup of its
// own: blank lines, thematic breaks, link reference definitions.
struct BlockRegions {
  std::vector<Region> prose;
  std::vector<Region> verbatim;
};
BlockRegions block_regions(std::string_view text);

}  // namespace zazuv::text
