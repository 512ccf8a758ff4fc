#include "base/clip_text.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace zazuv::util {
namespace {

TEST(ClipTextTest, CutsLongTextsBetweenCharacters) {
  const std::string e = "\xC3\xA9";             // é, 2 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    std::size_t max;
    std::string clipped;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {times(e, 3), 3, times(e, 3)},
      {times(e, 4), 3, times(e, 3) + "\u2026"},
      {"a" + times(smile, 3), 3, "a" + times(smile, 2) + "\u2026"},
      {"abc", 0, "\u2026"},
      // Bytes that are no UTF-8: stray continuation bytes count as no
      // character, yet the cut comes after 4 × max bytes all the same.
      {std::string(100, '\x80'), 3, std::string(12, '\x80') + "\u2026"},
      {"a" + std::string(100, '\x80'), 3, "a" + std::string(11, '\x80') + "\u2026"},
      {"a" + std::string(8, '\x80') + smile + smile, 3, "a" + std::string(8, '\x80') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.max), c.clipped) << c.text.substr(0, 20);
}

TEST(ClipTextTest, DefaultKeepsAFewHundredCharacters) {
  const std::string kept(kQuotedChars, 'x');
  EXPECT_EQ(clip_text(kept), kept);
  const std::string huge = std::string(10 << 20, 'y');
  const std::string clipped = clip_text(huge);
  EXPECT_EQ(clipped, std::string(kQuotedChars, 'y') + "\u2026");
  // Cut within a multi-byte character's run: still well-formed.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\xC3\xA9";
  const std::string cut = clip_text("x" + accents);
  EXPECT_TRUE(unicode::is_valid_utf8(cut));
  EXPECT_EQ(unicode::code_point_count(cut), kQuotedChars + 1);
}

TEST(ClipTextTest, PathsKeepTheLongestPathTheSystemTakes) {
  const std::string e = "\xC3\xA9";             // é, 2 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
  const std::string full(kPathBytes, 'p');
  struct Case {
    std::string path;
    std::string clipped;
  };
  const Case cases[] = {
      {"", ""},
      {full, full},
      {full + "q", full + "\u2026"},
      // The bound counts bytes, and a character across it is left out.
      {full.substr(1) + e, full.substr(1) + "\u2026"},
      {full.substr(2) + e + "q", full.substr(2) + e + "\u2026"},
      {full.substr(3) + smile, full.substr(3) + "\u2026"},
      {full.substr(1) + smile, full.substr(1) + "\u2026"},
      // Continuation bytes that are no character are cut at the bound.
      {full.substr(8) + std::string(20, '\x80'), full.substr(8) + std::string(8, '\x80') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_path(c.path), c.clipped) << c.path.size();
}

}  // namespace
}  // namespace zazuv::util
