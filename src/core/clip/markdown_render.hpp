#pragma once
// An article's elements written as Markdown: headings, paragraphs, lists,
// quotes, code, tables, links and pictures with their addresses made
// absolute against the page. Text that Markdown would read as markup
// (including "<", so no HTML of the page comes through live) is escaped
// with backslashes.

#include <string>
#include <string_view>

#include "core/clip/dom.hpp"

namespace zazuv::clip {

std::string render_markdown(const Node* content, std::string_view base_url);

}  // namespace zazuv::clip
