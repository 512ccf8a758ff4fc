/*
 * Tests the in-place editor for front matter and folder files, which turns an old record, a new
 * record and the original text into new text. It changes the lines of the keys that differ and
 * leaves the other bytes alone, including "\r\n" line ends. When a change cannot be made that way
 * it returns no text, and much of the testing here concerns those refusals. The order of a folder
 * has its own function, since the record editor does not handle it.
 */
#include "core/project/frontmatter/front_edit.hpp"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "support/golden.hpp"

#include "core/project/frontmatter/front_parse.hpp"

namespace zazuv::frontmatter {
namespace {

using testing::with;

std::string fixture(std::string_view name) { return testing::fixture_file("frontmatter", name); }

using Change = std::function<void(FrontMatter&)>;

// The in-place result of applying a change to the record the text holds.
std::optional<std::string> edit(const std::string& text, const Change& change) {
  // The old record is parsed from the same text, so the record and the text agree. The acceptance
  // test below calls the editor directly to break that agreement.
  auto doc = parse(text);
  EXPECT_TRUE(doc) << text;
  if (!doc) return std::nullopt;
  FrontMatter after = doc->meta;
  // The change is made to a copy, because the editor needs both records to find which keys differ.
  change(after);
  return edit_doc_meta(text, doc->meta, after);
}

// Replaces the first occurrence of `from` in `text`, for expected texts.
TEST(FrontEditTest, StatusChangeRewritesOnlyItsLine) {
  EXPECT_EQ(edit(fixture("scene_crlf.md"), [](FrontMatter& f) { f.status = "revised"; }),
            fixture("scene_crlf.status.md"));
}

// Each change starts from the untouched fixture, so a case does not depend on those before it.
TEST(FrontEditTest, EachPlainKeyChangeTouchesOnlyItsLines) {
  const std::string base = fixture("scene_crlf.md");
  struct Case {
    const char* what;
    Change change;
    std::string expected;
  };
  // A key that is not there yet goes after the nearest present key that precedes it in a fixed
  // order, so keywords, target and synopsis each land behind status here. Added lines end in
  // "\r\n" like the rest of the file. Values are quoted only where needed: "Crossing: Night"
  // because a colon and a space would start a mapping, and the synopsis because its line break has
  // to be escaped to stay on one line.
  const Case cases[] = {
      {"label goes after the nearest earlier key", [](FrontMatter& f) { f.label = "scene"; },
       with(base, "title\r\n", "title\r\nlabel: scene\r\n")},
      {"keywords go after status", [](FrontMatter& f) { f.keywords = {"sea", "night"}; },
       with(base, "status: draft\r\n", "status: draft\r\nkeywords: [sea, night]\r\n")},
      {"title loses its line's comment", [](FrontMatter& f) { f.title = "Crossing: Night"; },
       with(base, "title: The Night Crossing  # working title", "title: 'Crossing: Night'")},
      {"title removed", [](FrontMatter& f) { f.title.reset(); },
       with(base, "title: The Night Crossing  # working title\r\n", "")},
      {"target after status", [](FrontMatter& f) { f.target = 1500; },
       with(base, "status: draft\r\n", "status: draft\r\ntarget: 1500\r\n")},
      {"one meta entry", [](FrontMatter& f) { f.meta["location"] = yaml::Generic::of_text("the open sea"); },
       with(base, "  location: harbour", "  location: the open sea")},
      {"a new meta entry in key order",
       [](FrontMatter& f) { f.meta["mood_score"] = yaml::Generic::of_list({yaml::Generic::of_int(3)}); },
       with(base, "  pov: ann", "  mood_score: [3]\r\n  pov: ann")},
      {"compile off goes after the last entry", [](FrontMatter& f) { f.extra["compile"] = yaml::Generic::of_bool(false); },
       with(base, "  location: harbour\r\n", "  location: harbour\r\ncompile: false\r\n")},
      {"a synopsis with a line break stays on one line",
       [](FrontMatter& f) { f.synopsis = "Two lines\nof it"; },
       with(base, "status: draft\r\n", "status: draft\r\nsynopsis: \"Two lines\\nof it\"\r\n")},
  };
  // The description is printed on failure, since the line number is the same for all cases.
  for (const auto& c : cases) EXPECT_EQ(edit(base, c.change), c.expected) << c.what;
}

TEST(FrontEditTest, MetaBlockComesAndGoes) {
  const std::string text = "---\nid: a\nmeta:\n  # only one\n  pov: ann\ntrashed_from: manuscript\n---\nBody";
  // The comment inside the block goes with it, as it would have nothing left to describe, while
  // the key after the block stays.
  EXPECT_EQ(edit(text, [](FrontMatter& f) { f.meta.clear(); }), "---\nid: a\ntrashed_from: manuscript\n---\nBody");
  // The first entry brings its own "meta:" line, placed after status, with the entry indented by
  // two spaces.
  EXPECT_EQ(edit("---\nid: a\nstatus: done\n---\nBody",
                 [](FrontMatter& f) { f.meta["story_date"] = yaml::Generic::of_text("3 May"); }),
            "---\nid: a\nstatus: done\nmeta:\n  story_date: 3 May\n---\nBody");
  // A compile entry given by hand is removed again.
  EXPECT_EQ(edit("---\nid: a\ncompile: false # out\nx: 1\n---\n", [](FrontMatter& f) { f.extra.erase("compile"); }),
            "---\nid: a\nx: 1\n---\n");
}

// No text is returned in these cases, which is different from returning the text unchanged.
TEST(FrontEditTest, EditsThatGiveNone) {
  struct Case {
    const char* what;
    std::string text;
    Change change;
  };
  // The first three values run over several lines, so replacing the key's line would leave the
  // rest behind as stray text. The id and unknown keys are not among those the editor changes. The
  // last three are meta entries it cannot match to a simple line of their own; adding "k" below
  // the quoted "k", for example, would give the same key twice.
  const Case cases[] = {
      {"a plain value running on indented lines", "---\ntitle: Long\n  continued\n---\n",
       [](FrontMatter& f) { f.title = "Short"; }},
      {"a block scalar", "---\nsynopsis: |\n  Long\n  text\n---\n", [](FrontMatter& f) { f.synopsis = "Short"; }},
      {"a value over indented lines", "---\nkeywords:\n  - a\n---\n", [](FrontMatter& f) { f.keywords = {"b"}; }},
      {"the id", "---\nid: a\n---\n", [](FrontMatter& f) { f.id = "b"; }},
      {"an unknown key", "---\nid: a\nmood: x\n---\n", [](FrontMatter& f) { f.extra["mood"] = yaml::Generic::of_text("y"); }},
      {"a quoted meta key would be written twice", "---\nmeta:\n  \"k\": 1\n---\n",
       [](FrontMatter& f) { f.meta["k"] = yaml::Generic::of_int(2); }},
      {"a meta key the lines cannot find", "---\nmeta:\n  a b: 1\n---\n",
       [](FrontMatter& f) { f.meta["a b"] = yaml::Generic::of_int(2); }},
      {"an inline meta mapping", "---\nmeta: {a: 1}\n---\n", [](FrontMatter& f) { f.meta["a"] = yaml::Generic::of_int(2); }},
  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.text, c.change), std::nullopt) << c.what;
  // Texts the editor refuses before looking at the records.
  auto old_meta = read_front_matter("");
  auto new_meta = read_front_matter("title: x\n");
  // Both records are dereferenced below, so the test stops here if either failed to parse.
  ASSERT_TRUE(old_meta && new_meta);
  // With two title lines there is no telling which one to change.
  EXPECT_EQ(edit_doc_meta("---\ntitle: a\ntitle: b\n---\n", *old_meta, *new_meta), std::nullopt);
  EXPECT_EQ(edit_doc_meta("No front matter", *old_meta, *new_meta), std::nullopt);
  // The byte FF makes the text invalid as UTF-8, and it is turned down as a whole.
  EXPECT_EQ(edit_doc_meta("---\nid: \xff\n---\n", *old_meta, *new_meta), std::nullopt);
}

TEST(FrontEditTest, AcceptanceNeedsExactlyTheNewRecord) {
  // The record handed in as "old" is not what the text holds: the re-read
  // shows that the edited text does not give the new record.
  auto old_meta = read_front_matter("status: draft\n");
  auto new_meta = read_front_matter("status: done\n");
  ASSERT_TRUE(old_meta && new_meta);
  // Changing the status line gives a text with status done and label x, but the new record has no
  // label. The edit is rejected for a key that neither record mentions.
  EXPECT_EQ(edit_doc_meta("---\nstatus: draft\nlabel: x\n---\n", *old_meta, *new_meta), std::nullopt);
  // With the label in both records the same edit reads back as exactly the new record and is
  // accepted.
  old_meta->label = new_meta->label = "x";
  EXPECT_EQ(edit_doc_meta("---\nstatus: draft\nlabel: x\n---\n", *old_meta, *new_meta),
            "---\nstatus: done\nlabel: x\n---\n");
}

TEST(FrontEditTest, FolderFileEdits) {
  const std::string text = fixture("folder_crlf.yaml");
  auto old_meta = read_folder_meta(text);
  ASSERT_TRUE(old_meta) << old_meta.error().text();
  // A key without a field of its own is kept in extra, so it takes part in the comparison of the
  // records.
  EXPECT_EQ(old_meta->front.extra.at("collapsed"), yaml::Generic::of_bool(true));
  FolderMeta renamed = *old_meta;
  renamed.front.title = "Part Two";
  EXPECT_EQ(edit_yaml_in_place(text, *old_meta, renamed), with(text, "title: Part One", "title: Part Two"));
  FolderMeta labelled = *old_meta;
  labelled.front.status = "done";
  EXPECT_EQ(edit_yaml_in_place(text, *old_meta, labelled), with(text, "title: Part One\r\n", "title: Part One\r\nstatus: done\r\n"));
  FolderMeta reordered = *old_meta;
  reordered.order = {"s2", "s1"};
  // A changed order makes the record editor give up, so a caller has to use set_order_in_place for
  // it, as the next line does.
  EXPECT_EQ(edit_yaml_in_place(text, *old_meta, reordered), std::nullopt);
  EXPECT_EQ(format::set_order_in_place(text, reordered.order), with(text, "[s1, s2]", "[s2, s1]"));
}

TEST(FrontEditTest, OrderLine) {
  // The item "a b" needs no quotes in spite of its space, and the missing line break at the end of
  // the file is not added.
  EXPECT_EQ(format::set_order_in_place("id: f\norder: []", {"a b", "c"}), "id: f\norder: [a b, c]");
  // A list over several lines cannot be replaced by changing one line.
  EXPECT_EQ(format::set_order_in_place("order:\n  - a\n", {"b"}), std::nullopt);
  // Refused because of the comment after the list, unlike a title, whose trailing comment is
  // dropped with the old value.
  EXPECT_EQ(format::set_order_in_place("order: [a] # c\n", {"b"}), std::nullopt);
  EXPECT_EQ(format::set_order_in_place("order: [a]\norder: [b]\n", {"b"}), std::nullopt);
  // Without an order line nothing is inserted; the function edits an existing line or gives none.
  EXPECT_EQ(format::set_order_in_place("id: f\n", {"b"}), std::nullopt);
  EXPECT_EQ(format::set_order_in_place("order: [\xff]\n", {"b"}), std::nullopt);
}

}  // namespace
}  // namespace zazuv::frontmatter
