/*
 * Checks how single font faces are merged into a sorted family list, first on hand-made faces,
 * then by comparing the system scan with what fc-list prints.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "shell/system_fonts.hpp"

namespace zazuv::fonts {
namespace {

TEST(SystemFontsTest, FacesGatherIntoFamilies) {
  const std::vector<FontFace> faces = {
      {"Serif", false},    {" Serif ", false}, {"Mono", true},   {"Mono", true}, {"Mixed", true},
      {"Mixed", false},    {".Hidden", true},  {"  ", false},    {"Ärger", false}, {"Zed", true},
  };
  // Mixed has one face that is not monospaced, so the family is not. Names are trimmed before
  // merging, blank and dot-led ones are dropped, and Ärger sorts after Zed.
  EXPECT_EQ(gather_families(faces), (std::vector<SystemFont>{{"Mixed", false}, {"Mono", true}, {"Serif", false},
                                                             {"Zed", true}, {"Ärger", false}}));
}

// fc-list, the system's own reader of the same font list: the first family
// name of each face and whether it is monospaced.
std::vector<SystemFont> from_fc_list() {
  std::vector<FontFace> faces;
  FILE* pipe = ::popen("fc-list : family spacing", "r");
  if (!pipe) return {};
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    bool mono = false;
    if (auto at = text.find(":spacing="); at != std::string::npos) {
      // The 9 skips ":spacing=" itself: "Mono:spacing=100" gives true and leaves "Mono" as the
      // text.
      mono = text.substr(at + 9) == "100";
      text = text.substr(0, at);
    }
    // Further names follow an unescaped comma.
    std::string first;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The character after a backslash is taken as it is, so "A\,B,C" gives "A,B".
      if (text[i] == '\\' && i + 1 < text.size()) {
        first += text[++i];
      } else if (text[i] == ',') {
        break;
      } else {
        first += text[i];
      }
    }
    faces.push_back({first, mono});
  }
  ::pclose(pipe);
  return gather_families(faces);
}

TEST(SystemFontsTest, TheScanEqualsWhatFcListGives) {
  const auto scanned = scan_system_fonts();
  ASSERT_FALSE(scanned.empty());
  EXPECT_EQ(scanned, from_fc_list());
}

}  // namespace
}  // namespace zazuv::fonts
