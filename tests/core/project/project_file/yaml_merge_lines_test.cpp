/*
 * Cuts a YAML block into parts that can be merged separately and checks that each line lands in
 * the right part. The split functions take the lines of one block, while find_block_list searches
 * a document for a top-level key and returns line ranges. Input of another shape is refused, with
 * an empty optional or the unusable state. The small helpers then adjust indentation and line
 * endings.
 */
#include "core/project/project_file/yaml_merge_lines.hpp"

#include <gtest/gtest.h>

namespace zazuv::yamlmerge {
namespace {

TEST(YamlMergeLinesTest, SplitEntriesGathersLeadingAndDeeperLines) {
  auto e = split_entries(yaml::split_lines(
      "  # the system\n  system: custom # mine\n\n  custom:\n    # inside\n    name: Aster\n\n    # gap\n"
      "    epoch: x\n  # tail\n"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->indent, 2u);
  ASSERT_EQ(e->entries.size(), 2u);
  EXPECT_EQ(e->entries[0].key, "system");
  EXPECT_EQ(e->entries[0].leading, Lines{"  # the system\n"});
  EXPECT_EQ(e->entries[1].key, "custom");
  EXPECT_EQ(e->entries[1].leading, Lines{"\n"});
  // A deeper comment joins the entry; pending blank lines move in before a deeper content line.
  EXPECT_EQ(e->entries[1].lines,
            (Lines{"  custom:\n", "    # inside\n", "    name: Aster\n", "\n", "    # gap\n", "    epoch: x\n"}));
  // This comment stands at the indent of the keys and no key follows it, so it belongs to the
  // block and not to custom.
  EXPECT_EQ(e->trailing, Lines{"  # tail\n"});
}

TEST(YamlMergeLinesTest, SplitEntriesFailures) {
  // Refused in turn: a list, a key indented less than the first one, text without a key, and a
  // flow map.
  EXPECT_FALSE(split_entries(yaml::split_lines("  - a: 1\n")));
  EXPECT_FALSE(split_entries(yaml::split_lines("  a: 1\n b: 2\n")));
  EXPECT_FALSE(split_entries(yaml::split_lines("  plain\n")));
  EXPECT_FALSE(split_entries(yaml::split_lines("  {a: 1}\n")));
  // Having no entries is no failure: both lines are kept in trailing.
  auto empty = split_entries(yaml::split_lines("\n  # only\n"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->indent, 2u);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->trailing.size(), 2u);
}

TEST(YamlMergeLinesTest, SplitListItems) {
  auto l = split_list_items(yaml::split_lines("  # months\n  - name: A\n    days: 30\n  # b\n  -\n    name: B\n"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->dash_indent, 2u);
  EXPECT_EQ(l->leading, Lines{"  # months\n"});
  ASSERT_EQ(l->items.size(), 2u);
  // A comment between items stays with the item above it, while split_entries gives a comment at
  // key indent to the key below.
  EXPECT_EQ(l->items[0], (Lines{"  - name: A\n", "    days: 30\n", "  # b\n"}));
  EXPECT_FALSE(split_list_items(yaml::split_lines("  # none\n")));
  EXPECT_FALSE(split_list_items(yaml::split_lines("  name: A\n")));
  EXPECT_FALSE(split_list_items(yaml::split_lines("    - a\n  - b\n")));
}

TEST(YamlMergeLinesTest, FindBlockList) {
  Lines lines = yaml::split_lines("v: 1\nevents: # all\n  - id: a\n    t: 1\n\n  # c\n  - id: b\nafter: 2\n");
  BlockList b = find_block_list(lines, "events");
  ASSERT_EQ(b.state, BlockList::State::found);
  EXPECT_EQ(b.key_line, 1u);
  EXPECT_EQ(b.dash_indent, 2u);
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0], (std::pair<std::size_t, std::size_t>{2, 4}));
  EXPECT_EQ(b.items[1], (std::pair<std::size_t, std::size_t>{6, 7}));
  EXPECT_EQ(find_block_list(yaml::split_lines("events: [] # none\n"), "events").items.size(), 0u);
  EXPECT_EQ(find_block_list(yaml::split_lines("events: [a]\n"), "events").state, BlockList::State::unusable);
  EXPECT_EQ(find_block_list(yaml::split_lines("events:\n  id: a\n"), "events").state, BlockList::State::unusable);
  EXPECT_EQ(find_block_list(yaml::split_lines("events:\nevents:\n"), "events").state, BlockList::State::unusable);
  EXPECT_EQ(find_block_list(yaml::split_lines("other: 1\n"), "events").state, BlockList::State::absent);
  BlockList col0 = find_block_list(yaml::split_lines("events:\n- a\n- b\nnext: 1\n"), "events");
  EXPECT_EQ(col0.dash_indent, 0u);
  EXPECT_EQ(col0.items.size(), 2u);
}

TEST(YamlMergeLinesTest, KeyLineComment) {
  // The number is the length of the key in bytes, without its indent.
  EXPECT_EQ(key_line_comment("    days: 30 # short\r\n", 4), " # short");
  EXPECT_EQ(key_line_comment("  custom: # mine\n", 6), " # mine");
  EXPECT_EQ(key_line_comment("  custom:# mine\n", 6), "# mine");
  EXPECT_EQ(key_line_comment("  name: 'a # b'\n", 4), "");
  // Indent 2 plus key length 4 runs past this five-byte line, which must give an empty result.
  EXPECT_EQ(key_line_comment("  ab\n", 4), "");
  EXPECT_EQ(key_line_comment("\xC3\xA9t\xC3\xA9: 1 # x", 3), "");  // a cut inside a character
  // Each é takes two bytes and t one, so the key has 5; the 3 above ends inside the second é.
  EXPECT_EQ(key_line_comment("\xC3\xA9t\xC3\xA9: 1 # x", 5), " # x");
}

TEST(YamlMergeLinesTest, LineHelpers) {
  EXPECT_EQ(line_ending(yaml::split_lines("a\r\nb\n")), "\r\n");
  EXPECT_EQ(line_ending({}), "\n");
  EXPECT_EQ(strip_indent("    a", 2), "  a");
  EXPECT_EQ(strip_indent(" a", 4), "a");
  EXPECT_EQ(dedent_lines(yaml::split_lines("  a:\r\n    b: 1\n"), 2), "a:\n  b: 1\n");
  EXPECT_EQ(reindent_line("    a: 1\n", 4, 2, "\r\n"), "  a: 1\r\n");
  EXPECT_EQ(set_line_ending("a\r\n", "\n"), "a\n");
  EXPECT_EQ(indent_lines("a: 1\nb: 2\n", 4, "\r\n"), (Lines{"    a: 1\r\n", "    b: 2\r\n"}));
  Entry bare{"custom", {}, {"  custom: # c\n", "    a: 1\n"}};
  Entry inline_value{"custom", {}, {"  custom: {a: 1}\n"}};
  // A comment after the colon still leaves the value to the lines below.
  EXPECT_TRUE(has_block_value(bare));
  EXPECT_FALSE(has_block_value(inline_value));
}

}  // namespace
}  // namespace zazuv::yamlmerge
