#pragma once
// Cutting a document text into its front matter and its body.
//
// A document may start with a byte-order mark and a YAML block between two
// fence lines. The split never fails: a text whose block is not closed, or
// whose first line is not exactly a fence, is all body.

#include <string>
#include <string_view>

namespace zazuv::frontmatter {

// Every part is a view into the text that was split.
struct FrontSplit {
  std::string_view head;     // mark, fences and YAML: all before the body
  std::string_view yaml;     // the lines between the fences
  std::string_view body;     // the text after the closing fence line
  bool has_front_matter = false;
  std::string_view newline = "\n";  // the opening fence's line break
};

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

FrontSplit split(std::string_view text);

// The split of a text treated as having no front matter at all.
FrontSplit split_as_body(std::string_view text);

// "---\n" + yaml + "---\n".
std::string fence(std::string_view yaml);

}  // namespace zazuv::frontmatter
