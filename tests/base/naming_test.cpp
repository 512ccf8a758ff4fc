/*
 * Fixes how titles become file names: cleaning a title into a stem, picking a name not yet taken,
 * and judging whether a name is reserved, unsafe or a plain component. The tables pair inputs with
 * expected results, and the title table also feeds the large random test, which holds title_stem
 * to the strict form of is_plain_component. Name clashes are judged on folded forms, so neither
 * letter case nor a decomposed accent makes two names distinct.
 */
#include "base/naming.hpp"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace zazuv {
namespace {

struct StemCase {
  std::string title;
  std::string stem;
};

// Built on the first call and then shared by the table test and the random test, so a row added
// here is checked by both.
const std::vector<StemCase>& stem_cases() {
  // White space runs become one blank, while forbidden characters and other controls vanish
  // without a substitute. If nothing is left, or just "_folder", the stem is "untitled". A device
  // name gets an underscore before its first dot, or at the end: in "con .txt" the part before the
  // dot is "con ", which still counts as the device, giving "con _.txt". Literals such as "\x7f"
  // "ed" are split because a hex escape would otherwise swallow the following e and d.
  static const std::vector<StemCase> cases = {
      {"Chapter 1  The  Storm", "Chapter 1 The Storm"},
      {"   ...Hidden ", "Hidden"},
      {"What? Now!", "What Now!"},
      {"a/b:c", "abc"},
      {"<>:\"/\\|?*x", "x"},
      {"", "untitled"},
      {"...", "untitled"},
      {"?*|", "untitled"},
      {" \t\n ", "untitled"},
      {"_folder", "untitled"},
      {"  _folder. ", "untitled"},
      {"_folder2", "_folder2"},
      {"con", "con_"},
      {"CON", "CON_"},
      {"COM1.notes", "COM1_.notes"},
      {"Aux.notes", "Aux_.notes"},
      {"lpt9 ", "lpt9_"},
      {".nul", "nul_"},
      {"con.", "con_"},
      {"CON..txt", "CON_..txt"},
      {"con .txt", "con _.txt"},
      {"con\t.txt", "con _.txt"},
      {"Prn  .  md", "Prn _. md"},
      {"com10", "com10"},
      {"console", "console"},
      {"Tab\there\r\nnow", "Tab here now"},
      {"bell\x07" "ring\x7f" "ed", "bellringed"},
      {"C1\xc2\x85" "line", "C1 line"},  // U+0085 is a control that is white space
      {"C1\xc2\x9a" "x", "C1x"},  // U+009A is a control that is not
      {"\xc2\xa0" "No\xe2\x80\x83" "break\xc2\xa0", "No break"},
      {"Cafe\xcc\x81", "Caf\xc3\xa9"},
      {"end. . .", "end"},
      {"dots...in...middle", "dots...in...middle"},
      {". Hidden", " Hidden"},
  };
  return cases;
}

TEST(NamingTest, TitleStems) {
  for (const auto& c : stem_cases()) EXPECT_EQ(naming::title_stem(c.title), c.stem) << "title: " << c.title;
}

TEST(NamingTest, TitleStemKeepsEightyCharacters) {
  EXPECT_EQ(naming::title_stem(std::string(100, 'x')), std::string(80, 'x'));
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";
  // The limit counts code points, not bytes: 100 accented letters are 200 bytes, and the 80 kept
  // are 160.
  EXPECT_EQ(unicode::to_utf32(naming::title_stem(accents)).size(), 80u);
  // Cut first, then trailing dots and blanks go.
  EXPECT_EQ(naming::title_stem(std::string(79, 'y') + ". tail"), std::string(79, 'y'));
}

// Every stem must be usable as a file name by the path resolver.
TEST(NamingTest, EveryStemIsAStrictPlainComponent) {
  std::vector<std::string> titles;
  for (const auto& c : stem_cases()) titles.push_back(c.title);
  // Chosen so that joins build awkward names, such as "con" + " " + "." or a title ending in a
  // blank. "\xff" makes some titles ill-formed UTF-8.
  const std::string pieces[] = {
      "con", "CON", "aux", "Nul", "com1", "LPT9", "prn", ".", " ", "  ", "\t", "\n", ":", "?", "*", "/", "\\",
      "|", "\"", "<", ">", "a", "Z", "\xc3\xa9", "e\xcc\x81", "\xc2\xa0", "\x01", "\x7f", "\xc2\x85", "_folder",
      "untitled", "txt", "\xe2\x80\xa8", "\xf0\x9d\x84\x9e", "\xff", "-", "_", "..",
  };
  // The fixed seed yields the same titles on each run, so a failure can be repeated.
  std::mt19937 gen(11);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(gen() % 8);
    for (int k = 0; k < n; ++k) t += pieces[gen() % std::size(pieces)];
    titles.push_back(t);
  }
  // With one blank after 79 letters, a cut at 80 ends on that blank, which must then go because a
  // strict component may not end in one.
  titles.push_back(std::string(79, 'q') + "  con");
  // Cutting before the blanks collapse would leave the bare device name con; collapsing first
  // leaves "con x". The stem must pass in both cases.
  titles.push_back("con" + std::string(90, ' ') + "x");
  for (const auto& title : titles) {
    const std::string stem = naming::title_stem(title);
    EXPECT_TRUE(naming::is_plain_component(stem, true)) << "title [" << title << "] stem [" << stem << "]";
    EXPECT_TRUE(unicode::is_valid_utf8(stem)) << stem;
    // One above the limit of 80 leaves room for the underscore added to a device name.
    EXPECT_LE(unicode::to_utf32(stem).size(), 81u) << stem;
  }
}

TEST(NamingTest, StemOrFileFallsBackToFile) {
  EXPECT_EQ(naming::stem_or_file("???"), "file");
  EXPECT_EQ(naming::stem_or_file(""), "file");
  EXPECT_EQ(naming::stem_or_file("_folder"), "file");
  // A title that really reads "untitled" is kept, in its own letter case; only the fallback stem
  // turns into "file".
  EXPECT_EQ(naming::stem_or_file("untitled"), "untitled");
  EXPECT_EQ(naming::stem_or_file("  UNTITLED\t"), "UNTITLED");
  EXPECT_EQ(naming::stem_or_file("Untitled"), "Untitled");
  EXPECT_EQ(naming::stem_or_file("Harbour notes"), "Harbour notes");
}

TEST(NamingTest, UniqueNameSkipsTakenNamesWithoutRegardToCase) {
  // The plain name is tried first, then -2, -3 and so on. Here scene.md blocks Scene.md and
  // Scene-2.md blocks the second, which leaves Scene-3.md.
  EXPECT_EQ(naming::unique_name("Scene", ".md", std::vector<std::string>{"scene.md", "Scene-2.md"}), "Scene-3.md");
  // Another extension does not clash, and a taken -2 is no obstacle while the plain name is free.
  EXPECT_EQ(naming::unique_name("Scene", ".md", std::set<std::string>{"Scene.txt", "scene-2.md"}), "Scene.md");
  EXPECT_EQ(naming::unique_name("Notes", "", std::vector<std::string>{"NOTES", "notes-2"}), "Notes-3");
  // Compared after NFC and full lower-casing: "CAFÉ.md" stored decomposed.
  EXPECT_EQ(naming::unique_name("caf\xc3\xa9", ".md", std::vector<std::string>{"CAFE\xcc\x81.md"}), "caf\xc3\xa9-2.md");
  std::vector<std::string> many{"a.md"};
  // Takes the numbers 2 to 119, so with a.md the first free one is 120.
  for (int i = 2; i < 120; ++i) many.push_back("A-" + std::to_string(i) + ".MD");
  EXPECT_EQ(naming::unique_name("a", ".md", many), "a-120.md");
  // A name outside ASCII can still fold to an ASCII one: KELVIN SIGN + "adra.md".
  EXPECT_EQ(naming::unique_name("kadra", ".md", std::vector<std::string>{"\xe2\x84\xaa" "adra.md"}), "kadra-2.md");
  EXPECT_EQ(naming::unique_name("Kadra", ".md", std::vector<std::string>{"Brenwick.md", "KADRA.md", "kadra-2.MD", "Kadr.md"}),
            "Kadra-3.md");
}

TEST(NamingTest, OnlyNamesThatCannotFoldToACandidateAreLeftOut) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
    bool may;
  };
  // False must mean a clash is impossible; true only means it can't be ruled out. That is why
  // Other.md gets true once the stem leaves ASCII or the extension lacks its dot, though it
  // resembles no candidate.
  const Case cases[] = {
      {"Other.md", "Kadra", ".md", false},
      {"Kadr.md", "Kadra", ".md", false},
      {"kAdRa-7.md", "Kadra", ".md", true},
      {"KADRA", "Kadra", "", true},
      {"\xe2\x84\xaa" "adra.md", "Kadra", ".md", true},  // KELVIN SIGN folds to k
      {"Other.md", "K\xc3\xa4" "dra", ".md", true},         // a stem outside ASCII
      {"Other.md", "Kadra", "x", true},                    // an extension not after a '.'
  };
  for (const Case& c : cases) EXPECT_EQ(naming::may_take_candidate(c.name, c.stem, c.ext), c.may) << c.name << " / " << c.stem;
}

TEST(NamingTest, NameIsFreeComparesFoldedForms) {
  // The set holds names already folded, while the name being asked about may come in its original
  // case.
  const std::set<std::string> folded{"scene.md", "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1.md"};  // σοφία.md
  EXPECT_FALSE(naming::is_name_free("Scene.MD", folded));
  EXPECT_FALSE(naming::is_name_free("\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91.md", folded));  // ΣΟΦΊΑ.md
  EXPECT_TRUE(naming::is_name_free("Scene-2.md", folded));
}

TEST(NamingTest, ReservedAndUnsafeNames) {
  struct Case {
    std::string text;
    bool reserved;
    bool unsafe;
  };
  // The reserved check looks at the part before the first dot, without trailing blanks or regard
  // to case, so com1.tar.gz is caught. com0 and com10 are not devices. Reserved names are also
  // unsafe, as are names with a backslash or colon or with a dot or blank at the end.
  const Case cases[] = {
      {"con", true, true},       {"CON", true, true},         {"nUl", true, true},
      {"NUL.txt", true, true},   {"con .txt", true, true},    {"com1.tar.gz", true, true},
      {"lpt9", true, true},      {"aux  ", true, true},       {"com0", false, false},
      {"com10", false, false},   {"lpt", false, false},       {"con_", false, false},
      {"xcon", false, false},    {"console.md", false, false}, {"a\\b", false, true},
      {"C:", false, true},       {"a:b", false, true},        {"name.", false, true},
      {"name ", false, true},    {"Chapter 1.md", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naming::is_reserved_name(c.text), c.reserved) << c.text;
    EXPECT_EQ(naming::is_unsafe_name(c.text), c.unsafe) << c.text;
  }
}

TEST(NamingTest, PlainComponents) {
  struct Case {
    std::string text;
    bool plain;
    bool strict;
  };
  // The loose form refuses empty text, "." and "..", a slash and a NUL byte. The strict form also
  // refuses unsafe names: "..." is plain but ends in a dot. The NUL row passes its length, since a
  // bare literal would stop at "a".
  const Case cases[] = {
      {"", false, false},          {".", false, false},         {"..", false, false},
      {"a/b", false, false},       {"/", false, false},         {"a/", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\\b", true, false},       {"C:", true, false},         {"name.", true, false},
      {"name ", true, false},      {"nul", true, false},        {"NUL.txt", true, false},
      {"Chapter 1.md", true, true}, {"...", true, false},       {".hidden", true, true},
      {"caf\xc3\xa9 notes", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naming::is_plain_component(c.text, false), c.plain) << c.text;
    EXPECT_EQ(naming::is_plain_component(c.text, true), c.strict) << c.text;
  }
}

}  // namespace
}  // namespace zazuv
