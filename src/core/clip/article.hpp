#pragma once
// Finding the article in a parsed page: its metadata (title, byline, site
// name) and the element that holds its text, scored the way reading views
// score pages (paragraph text, commas, class names and link density), with
// further attempts under looser rules while the text stays short.

#include <cstddef>
#include <optional>
#include <string>

#include "core/clip/dom.hpp"

namespace zazuv::clip {

struct ArticleSettings {
  std::size_t max_elements = 100'000;  // more elements than this: no article
  std::size_t top_candidates = 5;      // candidates kept while scoring
  std::size_t char_threshold = 500;    // an attempt with less text is retried with looser rules
  std::size_t min_content_length = 140;  // less text than this in the end: no article
  double min_score = 20.0;  // a best candidate scoring less gives way to the whole body
  double sibling_score = 5.0;  // least score of a sibling taken in beside the best candidate
};

struct Article {
  std::string title;
  std::optional<std::string> byline;
  std::optional<std::string> site_name;
  Node* content = nullptr;  // an element of `doc` outside the page's tree
};

// Reads the metadata and takes the article out of `doc`. None when no text
// was found.
std::optional<Article> find_article(Document& doc, const ArticleSettings& settings = {});

// Whitespace runs become one blank; the result is trimmed.
std::string normalize_spaces(std::string_view text);

}  // namespace zazuv::clip
