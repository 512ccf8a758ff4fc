#pragma once
// A scan of raw HTML that bounds what the parser will be given: the parser's
// cost grows much faster than linearly with nesting, so a page with too many
// elements or too deep a tree is refused before it is parsed at all.

#include <cstddef>
#include <string_view>

namespace zazuv::clip {

inline constexpr std::size_t kMaxOpeningTags = 100'000;
inline constexpr std::size_t kMaxElementDepth = 2'000;

struct PrecheckLimits {
  std::size_t max_tags = kMaxOpeningTags;
  std::size_t max_depth = kMaxElementDepth;
};

// True when the page stays within both limits. Comments and the contents of
// script, style, textarea and title are not scanned; void elements and the
// ones whose end tags HTML lets a page leave out never add depth. An end tag
// closes the innermost open element of its name (and what was opened inside
// it); one that closes nothing is ignored, and "/>" closes an element only
// inside SVG or MathML, as in the parser.
bool precheck_elements(std::string_view html, PrecheckLimits limits = {});

}  // namespace zazuv::clip
