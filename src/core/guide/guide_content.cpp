/*
 * Groups the flat page arrays of the two languages into titled parts. The result only views the
 * arrays, whose page order decides which part a page falls in.
 */
#include "core/guide/guide_content.hpp"

namespace zazuv::guide {

// A const array is local to its source file by default; extern lets these refer to definitions
// elsewhere.
extern const std::array<std::string_view, 13> kPages_en;
extern const std::array<std::string_view, 13> kPages_id;

namespace {

// The parts hold three, three, three and four pages, in page order.
GuideContent make(std::string_view title, const std::array<std::string_view, 4>& parts,
                  const std::array<std::string_view, 13>& pages) {
  std::span<const std::string_view> all(pages);
  return GuideContent{title,
                      {GuidePart{parts[0], all.subspan(0, 3)}, GuidePart{parts[1], all.subspan(3, 3)},
                       GuidePart{parts[2], all.subspan(6, 3)}, GuidePart{parts[3], all.subspan(9, 4)}}};
}

}  // namespace

const GuideContent& content_for(std::string_view lang) {
  // Both languages are built once, on the first call, and the returned references stay valid
  // afterwards.
  static const GuideContent en =
      make("Learn Zazuv", {"Writing", "Seeing your book", "Going back and planning", "Gathering and sharing"},
           kPages_en);
  static const GuideContent id = make(
      "Belajar Zazuv", {"Menulis", "Melihat bukumu", "Kembali dan merencanakan", "Mengumpulkan dan membagikan"},
      kPages_id);
  return lang == "id" ? id : en;
}

}  // namespace zazuv::guide
