/*
 * Merges freshly generated YAML into an older, hand-edited block and checks which text survives.
 * Entries with equal values keep their old lines, changed ones take the new value with the old
 * comment, and unknown keys stay. All tests but the last go through the merge helper, which splits
 * both texts, calls merge_block with one fixed set of known keys and joins the result. The last
 * test calls the item helpers directly.
 */
#include "core/project/project_file/yaml_merge.hpp"

#include <gtest/gtest.h>

namespace zazuv::yamlmerge {
namespace {

// A key listed here is dropped from the old block when the fresh text lacks it. A key not listed,
// such as season or mine, is left alone.
const std::vector<std::string> kLevel = {"system", "anchor", "custom"};
// Lets custom merge key by key instead of being replaced whole, and months item by item below it.
// Since months knows just name and days, note and colour survive as unknown keys.
const std::vector<NestedSpec> kCalendar = {
    {"custom",
     {"name", "epoch", "hours_per_day", "months", "eras", "leap", "weekdays"},
     {{"months", {"name", "days"}, {}, true}},
     false},
};

// Passes a refusal on as nullopt, so a test can tell it from a merge that gives empty text.
std::optional<std::string> merge(std::string_view old_text, std::string_view new_text, std::string_view ending = "\n") {
  auto out = merge_block(yaml::split_lines(old_text), yaml::split_lines(new_text), kLevel, kCalendar, ending);
  if (!out) return std::nullopt;
  return yaml::join_lines(*out);
}

const char* kOld =
    "  system: custom   # the world's own\r\n"
    "  # hand-made\r\n"
    "  season: dry\r\n"
    "  custom:\r\n"
    "    name: 'Aster'\r\n"
    "    hours_per_day: 24\r\n"
    "    months:\r\n"
    "      - name: Frost\r\n"
    "        days: 30 # short\r\n"
    "        note: mine\r\n"
    "      - { name: Thaw, days: 31, colour: blue } # flow\r\n"
    "  # end of calendar\r\n";

TEST(YamlMergeTest, UnchangedEntriesKeepTheirLines) {
  // The spelling differs from kOld, with Aster unquoted and Thaw in block form, but values are
  // compared, so the old lines win.
  const char* fresh =
      "  system: custom\n  custom:\n    name: Aster\n    hours_per_day: 24\n    months:\n"
      "      - name: Frost\n        days: 30\n      - name: Thaw\n        days: 31\n";
  // Every value is the same: the old text comes back, only its line endings changed.
  std::string expected = kOld;
  for (std::size_t p; (p = expected.find("\r\n")) != std::string::npos;) expected.replace(p, 2, "\n");
  EXPECT_EQ(merge(kOld, fresh), expected);
}

TEST(YamlMergeTest, ChangedEntriesTakeNewLinesAndKeepComments) {
  // The months are swapped and both day counts changed. The result follows the fresh order, and
  // each item finds its old partner by name.
  const char* fresh =
      "  system: custom\n  custom:\n    name: Aster\n    hours_per_day: 20\n    months:\n"
      "      - {name: Thaw, days: 32}\n      - name: Frost\n        days: 31\n    epoch: '0001-01-01'\n";
  EXPECT_EQ(merge(kOld, fresh, "\r\n"),
            "  system: custom   # the world's own\r\n"
            "  # hand-made\r\n"
            "  season: dry\r\n"
            "  custom:\r\n"
            "    name: 'Aster'\r\n"
            "    hours_per_day: 20\r\n"
            "    months:\r\n"
            // Paired by name: the flow item is extended with its unknown pair and keeps its comment.
            "      - {name: Thaw, days: 32, colour: blue } # flow\r\n"
            // The block item merges entry by entry: the comment on days and the unknown key survive.
            "      - name: Frost\r\n"
            "        days: 31 # short\r\n"
            "        note: mine\r\n"
            "    epoch: '0001-01-01'\r\n"
            "  # end of calendar\r\n");
}

TEST(YamlMergeTest, KnownKeysGoneAreDroppedWithTheirComments) {
  // The known key custom is gone from the fresh text and takes the comment above it along, while
  // mine is unknown and stays.
  EXPECT_EQ(merge("  anchor: x\n  # about custom\n  custom:\n    name: A\n  mine: 1\n", "  anchor: y\n"),
            "  anchor: y\n  mine: 1\n");
}

TEST(YamlMergeTest, NewKeysGoBeforeTheTrailingComments) {
  EXPECT_EQ(merge("  system: gregorian\n  # tail\n", "  system: relative\n  anchor: '2020-01-01'\n"),
            "  system: relative\n  anchor: '2020-01-01'\n  # tail\n");
  // An empty old block takes every new entry at the default indentation.
  EXPECT_EQ(merge("", "system: relative\nanchor: x\n"), "  system: relative\n  anchor: x\n");
}

TEST(YamlMergeTest, ListsPairByPositionWhenNamesChange) {
  // No old item is called X, so it falls back to the old item at the same position, A, and
  // inherits its comment. B still pairs by name.
  const char* old_text = "  custom:\n    months:\n      - name: A # first\n        days: 1\n      - name: B\n        days: 2\n";
  EXPECT_EQ(merge(old_text, "  custom:\n    months:\n      - name: X\n        days: 1\n      - name: B\n        days: 3\n"),
            "  custom:\n    months:\n      - name: X # first\n        days: 1\n      - name: B\n        days: 3\n");
}

TEST(YamlMergeTest, ShapesTheMergeCannotFollow) {
  // Old text that cannot be split into entries, a list here and uneven indentation below, refuses
  // the whole merge instead of giving a partial result.
  EXPECT_EQ(merge("  - system: x\n", "  system: y\n"), std::nullopt);
  EXPECT_EQ(merge("    system: x\n  anchor: y\n", "  system: y\n"), std::nullopt);
  // An inline months list is replaced whole; its siblings stay as written.
  EXPECT_EQ(merge("  custom:\n    name: 'A'  # n\n    months: [{name: M, days: 3}]\n",
                  "  custom:\n    name: A\n    months:\n      - name: M\n        days: 4\n"),
            "  custom:\n    name: 'A'  # n\n    months:\n      - name: M\n        days: 4\n");
}

TEST(YamlMergeTest, ListItemAndFlowHelpers) {
  // The lone dash keeps its own line: only the days line changes, from 1 to 2, and its comment
  // stays.
  auto item = merge_list_item(yaml::split_lines("  -\n    name: A\n    days: 1 # c\n"), 2, "- name: A\n  days: 2\n",
                              std::vector<std::string>{"name", "days"}, "\n");
  ASSERT_TRUE(item);
  EXPECT_EQ(yaml::join_lines(*item), "  -\n    name: A\n    days: 2 # c\n");
  EXPECT_EQ(extend_flow_item("- {name: A}", 2, {{"x", yaml::Generic::of_list({yaml::Generic::of_int(1)})}}, " # c", "\n"),
            "  - {name: A, x: [1] } # c\n");
  EXPECT_EQ(extend_flow_item("- {}", 0, {{"x", yaml::Generic::of_text("a, b")}}, "", "\n"), "- { x: 'a, b' }\n");
  // Both calls give nullopt: here the added key contains a colon, and below the item is no flow
  // map.
  EXPECT_EQ(extend_flow_item("- {a: 1}", 0, {{"a:b", yaml::Generic()}}, "", "\n"), std::nullopt);
  EXPECT_EQ(extend_flow_item("- a", 0, {}, "", "\n"), std::nullopt);
  // The result has one slot for each fresh item, holding the index of its old partner. Fresh item
  // 1 is named A like old item 0.
  auto pairs = match_items({yaml::Generic::of_map({{"name", yaml::Generic::of_text("A")}}), std::nullopt},
                           {std::nullopt, yaml::Generic::of_map({{"name", yaml::Generic::of_text("A")}})});
  ASSERT_EQ(pairs.size(), 2u);
  // The named item pairs first; the position fallback finds old 0 taken.
  EXPECT_EQ(pairs[0], std::nullopt);
  EXPECT_EQ(pairs[1], std::optional<std::size_t>(0));
  auto by_position = match_items({std::nullopt, std::nullopt}, {std::nullopt, std::nullopt});
  EXPECT_EQ(by_position[1], std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace zazuv::yamlmerge
