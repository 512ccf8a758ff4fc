/*
 * Pins how YAML front matter becomes a FrontMatter or FolderMeta and how these are written back.
 * The tests read a text, mostly through two helpers that report a refusal and still hand back a
 * default record, then compare fields and the exact written text. Two tests feed the written text
 * to the reader again and expect an equal record. Refused texts are compared by their whole
 * message, down to line and column, so a change of wording or of the reported position shows up
 * here.
 */
#include "core/project/frontmatter/front_matter.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zazuv::frontmatter {
namespace {

// A refused text marks the test as failed but does not stop it: the caller goes on with a default
// record, and the error is never dereferenced as a value. Tests that expect a refusal call
// read_front_matter themselves.
FrontMatter read_ok(std::string_view text) {
  auto fm = read_front_matter(text);
  EXPECT_TRUE(fm.has_value()) << text << "\n" << (fm ? "" : fm.error().text());
  return fm ? *fm : FrontMatter{};
}

FolderMeta folder_ok(std::string_view text) {
  auto fm = read_folder_meta(text);
  EXPECT_TRUE(fm.has_value()) << text << "\n" << (fm ? "" : fm.error().text());
  return fm ? *fm : FolderMeta{};
}

// An empty list or map counts as absent when written, so only the title line is left. A record
// with nothing to write becomes `{}` and not an empty text, and both forms read back as the
// default record.
TEST(FrontMatterTest, EmptyKeywordsAndMetaAreLeftOut) {
  FrontMatter fm = read_ok("title: Chapter One\nkeywords: []\nmeta: {}\n");
  EXPECT_EQ(fm.title, "Chapter One");
  EXPECT_EQ(write_front_matter(fm), "title: Chapter One\n");
  EXPECT_EQ(write_front_matter(FrontMatter{}), "{}\n");
  EXPECT_EQ(read_ok(""), FrontMatter{});
  EXPECT_EQ(read_ok("{}"), FrontMatter{});
}

// The input order is scrambled on purpose. Known keys come out in a fixed order from id to
// trashed_from, then mood, type and zeta follow by name. The keys inside meta are sorted too: `{b:
// 2, a: 1}` is written as a, then b.
TEST(FrontMatterTest, KeysAreWrittenInTheirOrderThenOtherKeysSorted) {
  FrontMatter fm = read_ok(
      "zeta: z\nmood: grim\ntype: scene\ntrashed_from: manuscript/part-1\nmeta: {b: 2, a: 1}\ntarget: 0\n"
      "keywords: [night, 1984]\nsynopsis: 'Two: parts'\nstatus: draft\nlabel: chapter\ntitle: Start\nid: b2c3d4e5\n");
  EXPECT_EQ(fm.target, 0u);  // refusing 0 is the metadata patch's business
  // The unquoted 1984 is read as a text because keywords holds texts. It is written in quotes, so
  // that plain YAML readers do not take it for a number.
  EXPECT_EQ(fm.keywords, (std::vector<std::string>{"night", "1984"}));
  EXPECT_EQ(write_front_matter(fm),
            "id: b2c3d4e5\n"
            "title: Start\n"
            "label: chapter\n"
            "status: draft\n"
            "synopsis: 'Two: parts'\n"
            "keywords: [night, '1984']\n"
            "target: 0\n"
            "meta:\n"
            "  a: 1\n"
            "  b: 2\n"
            "trashed_from: manuscript/part-1\n"
            "mood: grim\n"
            "type: scene\n"
            "zeta: z\n");
  auto again = read_front_matter(write_front_matter(fm));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, fm);
}

// `~`, `null` and a key with nothing after the colon all mean null. For keywords and meta, null
// gives an empty container, so the whole record equals the default one.
TEST(FrontMatterTest, NullOptionalsAreAbsent) {
  FrontMatter fm = read_ok("title: ~\ntrashed_from: null\ntarget:\nkeywords: ~\nmeta:\n");
  EXPECT_EQ(fm, FrontMatter{});
  EXPECT_EQ(write_front_matter(fm), "{}\n");
}

// One bad value refuses the whole record. Columns count from 1 and point at the offending value,
// not its key: in `keywords: [a, [b]]` the inner list starts at column 15. A duplicate is reported
// at its second occurrence, and the check covers keys the record has no field for, such as mood.
// 5000000000 fails because it is above 4294967295.
TEST(FrontMatterTest, WrongShapesMakeTheRecordUnreadable) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"target: -5\n", "target: invalid value: -5, expected an unsigned 32-bit integer at line 1 column 9"},
      {"target: 5000000000\n",
       "target: invalid value: 5000000000, expected an unsigned 32-bit integer at line 1 column 9"},
      {"target: '12'\n", "target: invalid type: a text, expected an unsigned 32-bit integer at line 1 column 9"},
      {"title: [a]\n", "title: invalid type: a list, expected a text at line 1 column 8"},
      {"keywords: a\n", "keywords: invalid type: a text, expected a list of texts at line 1 column 11"},
      {"keywords: [a, [b]]\n", "keywords: invalid type: a list, expected a text at line 1 column 15"},
      {"meta: [a]\n", "meta: invalid type: a list, expected a mapping at line 1 column 7"},
      {"mood: a\nmood: b\n", "duplicate key `mood` at line 2 column 1"},
      {"just text\n", "invalid type: a text, expected a mapping at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto fm = read_front_matter(c.text);
    ASSERT_FALSE(fm.has_value()) << c.text;
    EXPECT_EQ(fm.error().text(), c.error) << c.text;
  }
}

// to_mapping puts known and other keys into one map, so compile stands beside title. The empty
// keywords list is left out here just as in the written text.
TEST(FrontMatterTest, ToMappingMergesOtherKeysUnderThePresenceRules) {
  FrontMatter fm = read_ok("title: T\nkeywords: []\ntarget: 5\nmeta: {k: v}\ncompile: false\n");
  yaml::Generic::Map m = to_mapping(fm);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"compile", "meta", "target", "title"}));
  EXPECT_EQ(m.at("target").as_u64(), 5u);
  EXPECT_EQ(*m.at("compile").as_bool(), false);
  EXPECT_EQ(clone_front_matter(fm), fm);
}

// Unlike the empty keywords list, an empty order is still written, and it comes after other keys
// such as collapsed. Its entries keep the sequence they were read in (c3, a1, b2), since that
// sequence is the data; sorting them would lose it.
TEST(FolderMetaTest, OrderIsReadByItselfAndWrittenLastAlways) {
  EXPECT_EQ(folder_ok(""), FolderMeta{});
  FolderMeta title_only = folder_ok("title: Part One\n");
  EXPECT_TRUE(title_only.order.empty());
  EXPECT_EQ(write_folder_meta(title_only), "title: Part One\norder: []\n");
  FolderMeta three = folder_ok("order:\n  - c3\n  - a1\n  - b2\ncollapsed: true\nid: f1234567\n");
  EXPECT_EQ(three.order, (std::vector<std::string>{"c3", "a1", "b2"}));
  EXPECT_EQ(three.front.id, "f1234567");
  EXPECT_EQ(write_folder_meta(three), "id: f1234567\ncollapsed: true\norder: [c3, a1, b2]\n");
  auto again = read_folder_meta(write_folder_meta(three));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, three);
  EXPECT_EQ(write_order_entry({"a1", "b2"}), "order: [a1, b2]\n");
  EXPECT_EQ(write_order_entry({}), "order: []\n");
}

// These messages match the front matter ones although order is read separately: the duplicate
// check still names the second line, and columns still refer to the full folder text.
TEST(FolderMetaTest, ARepeatedOrOddlyShapedOrderIsUnreadable) {
  auto twice = read_folder_meta("order: [a]\norder: [b]\n");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "duplicate key `order` at line 2 column 1");
  auto mapping = read_folder_meta("order: {a: 1}\n");
  ASSERT_FALSE(mapping.has_value());
  EXPECT_EQ(mapping.error().text(), "order: invalid type: a mapping, expected a list of texts at line 1 column 8");
  // A front-matter key is typed as in a document.
  auto target = read_folder_meta("target: x\norder: []\n");
  ASSERT_FALSE(target.has_value());
  EXPECT_EQ(target.error().text(), "target: invalid type: a text, expected an unsigned 32-bit integer at line 1 column 9");
}

// Blank covers more than ASCII: a no-break space with an ideographic space also falls back. A
// title with any visible text comes back untrimmed.
TEST(FrontMatterTest, TitleOrFallsBackForAMissingOrBlankTitle) {
  FrontMatter fm;
  EXPECT_EQ(format::title_or(fm, "file"), "file");
  for (const char* blank : {"", " \t", "\u00a0\u3000"}) {
    fm.title = blank;
    EXPECT_EQ(format::title_or(fm, "file"), "file") << blank;
  }
  fm.title = "  Kept as written ";
  EXPECT_EQ(format::title_or(fm, "file"), "  Kept as written ");
}

}  // namespace
}  // namespace zazuv::frontmatter
