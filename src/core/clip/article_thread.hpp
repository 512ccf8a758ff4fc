#pragma once
// The page conversion on a thread of its own with a large stack: the parser
// and the tree walks of a deeply nested page need more than a pool thread
// has, and the page must never take the program down with it.

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/clip/clip_failure.hpp"
#include "core/clip/html_to_markdown.hpp"

namespace zazuv::clip {

inline constexpr std::size_t kArticleStackBytes = 268'435'456;
inline constexpr std::string_view kArticleThreadName = "web-clip-article";
inline constexpr std::string_view kReaderBroke = "the page broke the reader";

// Runs html_to_markdown on a "web-clip-article" thread with a 256 MiB stack
// and waits for it. A thread that cannot start is no_article with the
// system's text; one that ends in an exception is no_article "the page
// broke the reader".
std::expected<ConvertedPage, Failure> extract_article(std::string_view html, std::string_view final_url);

}  // namespace zazuv::clip
