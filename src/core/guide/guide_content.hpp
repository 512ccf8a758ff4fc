#pragma once
// What the guide project holds in each language: its title, four parts and
// thirteen pages, each page a Markdown text whose first line is "# " and
// the page's title.

#include <array>
#include <span>
#include <string_view>

namespace zazuv::guide {

struct GuidePart {
  std::string_view title;
  std::span<const std::string_view> pages;
};

struct GuideContent {
  std::string_view title;
  std::array<GuidePart, 4> parts;
};

// "id" gives the Indonesian guide; every other language the English one.
const GuideContent& content_for(std::string_view lang);

}  // namespace zazuv::guide
