/*
 * Checks edits that change single lines of a YAML block and leave other lines, comments and line
 * breaks untouched. Two helpers split the text into lines, run the edit and join the result. They
 * keep a refusal (nullopt) apart from an edit that had nothing to do, which returns the text
 * unchanged. Top-level keys are placed by the order of a key table, entries inside meta by their
 * sorted names.
 */
#include "core/project/frontmatter/key_edit.hpp"

#include <array>

#include <gtest/gtest.h>

namespace zazuv::frontmatter {
namespace {

// The order matters: a missing key is inserted after the nearest key before it in this table that
// the text has. A key that is not listed is refused.
constexpr std::array<std::string_view, 9> kKeys = {"id",     "title",  "label", "status",      "synopsis",
                                                   "keywords", "target", "meta", "trashed_from"};

// A line sets the key and nullopt removes it. The newline is used for lines the edit has to end
// itself; existing breaks are kept.
std::optional<std::string> set(std::string_view yaml, std::string_view key, std::optional<std::string> line,
                               std::string_view newline = "\n") {
  auto out = set_key_in_place(yaml::split_lines(yaml), newline, key, line, kKeys);
  if (!out) return std::nullopt;
  return yaml::join_lines(*out);
}

TEST(KeyEditTest, ReplacesOnlyTheKeyLine) {
  EXPECT_EQ(set("id: a\r\ntitle: Old # mine\r\nstatus: todo\r\nmood: x\r\n", "status", "status: done"),
            "id: a\r\ntitle: Old # mine\r\nstatus: done\r\nmood: x\r\n");
  // A last line without a break gets the block's newline.
  EXPECT_EQ(set("id: a\nstatus: todo", "status", "status: done", "\r\n"), "id: a\nstatus: done\r\n");
  EXPECT_EQ(set("id: a\nstatus: todo\nx: 1\n", "status", std::nullopt), "id: a\nx: 1\n");
}

// For label, the table is searched backwards: title is missing, id is there, so the line goes
// after id. With no earlier key in the text it goes to the top.
TEST(KeyEditTest, InsertsAfterTheNearestEarlierKey) {
  EXPECT_EQ(set("id: a\nstatus: todo\n", "label", "label: scene"), "id: a\nlabel: scene\nstatus: todo\n");
  EXPECT_EQ(set("status: todo\n", "label", "label: scene"), "label: scene\nstatus: todo\n");
  // The title runs on into an indented line, so the new key must go after that continuation;
  // directly below `title: T` it would split the value.
  EXPECT_EQ(set("id: a\ntitle: T\n  continued\nx: 1\n", "status", "status: s"),
            "id: a\ntitle: T\n  continued\nstatus: s\nx: 1\n");
  // The line before the insertion point is given a break first.
  EXPECT_EQ(set("id: a", "title", "title: T", "\r\n"), "id: a\r\ntitle: T\r\n");
  EXPECT_EQ(set("", "title", "title: T"), "title: T\n");
  // Removing a missing key is nothing to do.
  EXPECT_EQ(set("id: a\n", "status", std::nullopt), "id: a\n");
}

// An edit is refused where replacing one line could not replace the whole value, or where the
// place is ambiguous. `>-` is refused by its header alone, even with no text below it. Adding a
// title fails in the fifth case because id, which it would follow, occurs twice.
TEST(KeyEditTest, Refusals) {
  EXPECT_EQ(set("status: a\nstatus: b\n", "status", "status: c"), std::nullopt);       // twice
  EXPECT_EQ(set("synopsis: |\n  long\n", "synopsis", "synopsis: x"), std::nullopt);   // block scalar
  EXPECT_EQ(set("synopsis: >-\n", "synopsis", "synopsis: x"), std::nullopt);          // block scalar
  EXPECT_EQ(set("keywords:\n  - a\n", "keywords", "keywords: [b]"), std::nullopt);    // several lines
  EXPECT_EQ(set("id: a\nid: b\n", "title", "title: x"), std::nullopt);                // earlier key twice
  EXPECT_EQ(set("id: a\n", "mood", "mood: x"), std::nullopt);                         // not in the table
}

// old_empty says that the record had no meta before the edit, which decides whether a missing
// block may be created.
std::optional<std::string> meta(std::string_view yaml, std::vector<MetaLine> entries, bool old_empty = false,
                                std::string_view newline = "\n") {
  auto out = set_meta_in_place(yaml::split_lines(yaml), newline, entries, old_empty, kKeys);
  if (!out) return std::nullopt;
  return yaml::join_lines(*out);
}

// New entries take the four-blank indentation of the existing ones. The flag on b is true and its
// line stays with the comment, while d has false and is rewritten. Entry a goes directly before b,
// thus below the comment about b.
TEST(KeyEditTest, MetaEntriesEditInSortedPlaces) {
  const std::string text = "id: a\nmeta:   # custom\n    # about b\n    b: 1 # keep\n    d: 4\ntrashed_from: x\n";
  EXPECT_EQ(meta(text, {{"a", "a: 0", false}, {"b", "b: 1", true}, {"c", "c: 3", false}, {"d", "d: 5", false},
                        {"e", "e: 6", false}}),
            "id: a\nmeta:   # custom\n    # about b\n    a: 0\n    b: 1 # keep\n    c: 3\n    d: 5\n    e: 6\n"
            "trashed_from: x\n");
  // An entry that is not named, here d, stays as it is, and so does the comment above the removed
  // line.
  EXPECT_EQ(meta(text, {{"b", std::nullopt, false}}), "id: a\nmeta:   # custom\n    # about b\n    d: 4\ntrashed_from: x\n");
}

// A header without entries would read as null, so it goes along with the last entry, and the
// comment inside the block goes too.
TEST(KeyEditTest, RemovingTheLastMetaEntryRemovesTheBlock) {
  EXPECT_EQ(meta("id: a\nmeta:\n  # note\n  k: 1\ntitle_after: x\n", {{"k", std::nullopt, false}}),
            "id: a\ntitle_after: x\n");
}

// The block follows target, the nearest earlier table key, and uses two blanks of indentation and
// the given line break.
TEST(KeyEditTest, MetaBlockInsertedWhenMissing) {
  EXPECT_EQ(meta("id: a\r\ntarget: 5\r\ntrashed_from: t\r\n", {{"pov", "pov: ann", false}, {"x", "x: 1", false}},
                 true, "\r\n"),
            "id: a\r\ntarget: 5\r\nmeta:\r\n  pov: ann\r\n  x: 1\r\ntrashed_from: t\r\n");
  // A record that had meta must find its block.
  EXPECT_EQ(meta("id: a\n", {{"x", "x: 1", false}}, false), std::nullopt);
}

TEST(KeyEditTest, MetaRefusals) {
  EXPECT_EQ(meta("meta: {a: 1}\n", {{"a", "a: 2", false}}), std::nullopt);           // inline value
  EXPECT_EQ(meta("meta:\n  a:\n    - 1\n", {{"a", "a: 2", false}}), std::nullopt);   // entry over lines
  EXPECT_EQ(meta("meta:\n\ta: 1\n", {{"a", "a: 2", false}}), std::nullopt);          // no blank indentation
  EXPECT_EQ(meta("meta:\n  a: 1\nmeta:\n", {{"a", "a: 2", false}}), std::nullopt);   // twice
}

// Letters of other scripts are allowed, but a blank or a colon is not, nor is a byte that is not
// valid UTF-8.
TEST(KeyEditTest, PlainMetaKeys) {
  EXPECT_TRUE(is_plain_meta_key("story_date"));
  EXPECT_TRUE(is_plain_meta_key("tokoh-utama2"));
  EXPECT_TRUE(is_plain_meta_key("日付"));
  EXPECT_FALSE(is_plain_meta_key(""));
  EXPECT_FALSE(is_plain_meta_key("a b"));
  EXPECT_FALSE(is_plain_meta_key("a:b"));
  EXPECT_FALSE(is_plain_meta_key("\xff"));
}

}  // namespace
}  // namespace zazuv::frontmatter
