/*
 * Checks edits of one top-level key inside the project text, and the list edits built on them for
 * codex kinds. The text is read from disk, the lines of the key are replaced, inserted or removed,
 * and the result is parsed and compared with the wanted record before it is written and stored. If
 * it reads differently, the whole file is written from the record instead. Tests therefore compare
 * exact bytes for edits in place and parsed records for rewrites. The list tests check that items
 * nobody changed keep their own lines and comments.
 */
#include "core/project/project_file/top_key_edit.hpp"

#include <array>

#include <gtest/gtest.h>

#include "core/project/project_file/codex_kinds_edit.hpp"
#include "core/project/project_file/list_edit.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "support/fault_file_access.hpp"
#include "core/project/project_file/project_file_dir.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::FaultFileAccess;
using testing::FaultOp;

using KeyEditDir = testing::ProjectFileDir;

// Tried in this order: a missing logline goes after title, or after id when title cannot be used.
constexpr std::array<std::string_view, 2> kLoglineAnchors = {"title", "id"};

// The writer is called with what was found of the old key and returns its new lines, or none when
// there is no value. The value is captured by copy, because the returned function outlives this
// call's parameter.
plot::KeyWriter logline_writer(std::optional<std::string> value) {
  return [value](const plot::OldKey& old) {
    return plot::scalar_key_lines(value, "logline", old.continuation.size(), old.comment, old.ending);
  };
}

// An empty result means the text cannot be edited in place; it does not mean that the new text is
// empty.
std::optional<std::string> edit_logline(std::string_view text, std::optional<std::string> value) {
  return plot::edit_key_text(text, "logline", kLoglineAnchors, logline_writer(std::move(value)));
}

TEST(TopKeyEditTest, OneLineKeyEdits) {
  struct Case {
    std::string_view text;
    std::optional<std::string> value;
    std::string_view want;
  };
  const Case cases[] = {
      // The old comment stays with its blanks.
      {"id: p\nlogline: Old  # keep\ntitle: T\n", "New", "id: p\nlogline: New  # keep\ntitle: T\n"},
      // A value over several lines loses its lines and its comment.
      {"id: p\nlogline: Old # c\n  more\ntitle: T\n", "New", "id: p\nlogline: New\ntitle: T\n"},
      // Absent: after title, else after id, else at the end.
      {"id: p\ntitle: T\n  x\nlang: en\n", "A", "id: p\ntitle: T\n  x\nlogline: A\nlang: en\n"},
      {"id: p\nlang: en\n", "A", "id: p\nlogline: A\nlang: en\n"},
      {"lang: en\nid: p", "A", "lang: en\nid: p\nlogline: A\n"},
      // A title written twice is no anchor; the next one is.
      {"id: p\ntitle: a\ntitle: b\nlang: en\n", "A", "id: p\nlogline: A\ntitle: a\ntitle: b\nlang: en\n"},
      // Removal, and removal of an absent key.
      {"id: p\nlogline: x\n  y\ntitle: T\n", std::nullopt, "id: p\ntitle: T\n"},
      {"id: p\n", std::nullopt, "id: p\n"},
      // An apostrophe is written double-quoted.
      {"id: p\n", "It's late", "id: p\nlogline: \"It's late\"\n"},
      // New lines take the file's CR LF; other lines keep theirs.
      {"id: p\r\ntitle: T\nlang: en\r\n", "A", "id: p\r\ntitle: T\nlogline: A\r\nlang: en\r\n"},
  };
  for (const Case& c : cases) {
    auto got = edit_logline(c.text, c.value);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Two lines for the same key leave no single place to edit, so no text is returned.
  EXPECT_FALSE(edit_logline("id: p\nlogline: a\nlogline: b\n", "c"));
  // The byte \xff never occurs in valid UTF-8, and such text is refused rather than edited.
  EXPECT_FALSE(edit_logline("id: p\ntitle: \xff\n", "c"));
}

TEST(TopKeyEditTest, ColumnZeroListsBelongToTheirKey) {
  // Items at the key's own column are part of its block: an insertion after
  // such a key lands after its items, and an edit of it replaces them all.
  const std::string col0 = "id: p\ntitle: T\nlabels:\n- scene\n- id: ch\n  name: Chapter\nlang: en\n";
  const std::string col2 = "id: p\ntitle: T\nlabels:\n  - scene\n  - id: ch\n    name: Chapter\nlang: en\n";
  const std::array<std::string_view, 1> after_labels = {"labels"};
  for (const std::string& text : {col0, col2}) {
    auto got = plot::edit_key_text(text, "logline", after_labels, logline_writer("L"));
    ASSERT_TRUE(got);
    // Cuts out the labels block exactly as it was written, so one check serves both indentations
    // and shows that the insertion altered none of its lines.
    const std::string items = text.substr(text.find("labels:"), text.find("lang:") - text.find("labels:"));
    EXPECT_EQ(*got, "id: p\ntitle: T\n" + items + "logline: L\nlang: en\n");
    auto back = format::parse_project_config(*got);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->labels.size(), 2u);
  }
}

TEST(TopKeyEditTest, TheWholeFileWriterIndentsListItemsUnderTheirKey) {
  // Items two blanks under their key keep the key's block whole, so a key
  // inserted after it lands after its items.
  auto config = format::parse_project_config("id: p\nplotlines:\n- {id: main, name: Main}\n- side\n");
  // The items start at column zero here but must come out two blanks deep, which is what the
  // search below looks for.
  ASSERT_TRUE(config);
  const std::string text = format::write_project_config(*config);
  EXPECT_NE(text.find("plotlines:\n  - id: main\n    name: Main\n  - side\n"), std::string::npos) << text;
  const std::array<std::string_view, 1> after = {"plotlines"};
  auto edited = plot::edit_key_text(text, "logline", after, logline_writer("L"));
  ASSERT_TRUE(edited);
  EXPECT_NE(edited->find("  - side\nlogline: L\n"), std::string::npos) << *edited;
}

TEST(TopKeyEditTest, CommitReadsBackWritesAndStores) {
  KeyEditDir d("id: p # the id\ntitle: T\r\n");
  auto file = plot::read_project_text(d.store);
  ASSERT_TRUE(file);
  // The wanted record starts as a copy of the one just read. The edited text is compared with it
  // as a whole, so a difference in any other key would also count as a failed edit.
  ProjectConfig wanted = file->config;
  wanted.extra["logline"] = yaml::Generic::of_text("L");
  ASSERT_TRUE(plot::edit_top_level_key(d.store, *file, "logline", kLoglineAnchors, logline_writer("L"), wanted));
  // The new line ends in LF like the first line of the file, although the title line just above it
  // ends in CR LF.
  EXPECT_EQ(d.on_disk(), "id: p # the id\ntitle: T\r\nlogline: L\n");
  EXPECT_EQ(project::yaml_text_field(d.store.config, "logline"), "L");

  // The same edit again leaves the file unwritten.
  const int writes = d.fa->calls(FaultOp::WriteFresh);
  // The file has to be read again, because the earlier text no longer matches the disk after the
  // first edit.
  auto again = plot::read_project_text(d.store);
  ASSERT_TRUE(again);
  ASSERT_TRUE(plot::edit_top_level_key(d.store, *again, "logline", kLoglineAnchors, logline_writer("L"), wanted));
  EXPECT_EQ(d.fa->calls(FaultOp::WriteFresh), writes);
}

TEST(TopKeyEditTest, AnEditThatDoesNotReadBackRewritesTheWholeFile) {
  // An empty line ends the key's block, so the value's last line stays
  // behind and the edited text holds another logline.
  KeyEditDir d("id: p\nlogline: a\n\n  b\n# note\n");
  auto file = plot::read_project_text(d.store);
  ASSERT_TRUE(file);
  ProjectConfig wanted = file->config;
  wanted.extra["logline"] = yaml::Generic::of_text("c");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(plot::edit_top_level_key(d.store, *file, "logline", kLoglineAnchors, logline_writer("c"), wanted));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("zazuv.yaml: not editable in place, rewriting the file"),
            std::string::npos);
  auto back = format::parse_project_config(d.on_disk());
  ASSERT_TRUE(back);
  // The rewritten file is compared as a record, because its layout need not match the old text.
  EXPECT_EQ(*back, wanted);
  EXPECT_EQ(d.store.config, wanted);
}

TEST(TopKeyEditTest, AFileThatDoesNotParseIsNotTouched) {
  KeyEditDir d("id: p\n");
  // A key written twice makes the parse fail, so there is no text and record to base an edit on.
  testing::put_file(d.dir / "zazuv.yaml", "id: p\nlogline: a\nlogline: b\n");
  auto file = plot::read_project_text(d.store);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), CoreError::Kind::Format);
}

TEST(TopKeyEditTest, AFailedWriteKeepsTheStoredRecord) {
  KeyEditDir d("id: p\n");
  const ProjectConfig before = d.store.config;
  auto file = plot::read_project_text(d.store);
  ASSERT_TRUE(file);
  ProjectConfig wanted = file->config;
  wanted.extra["logline"] = yaml::Generic::of_text("c");
  d.fa->fail_times(FaultOp::WriteFresh, 1, IoError::from_errno(ENOSPC));
  // The write comes before the store is updated, so a failed write leaves the old record in memory
  // and the old text on disk.
  EXPECT_FALSE(plot::edit_top_level_key(d.store, *file, "logline", kLoglineAnchors, logline_writer("c"), wanted));
  EXPECT_EQ(d.store.config, before);
  EXPECT_EQ(d.on_disk(), "id: p\n");
}

TEST(ListEditTest, SplitsItemsAndTheCommentsBeforeThem) {
  auto block = plot::split_list_items(
      yaml::split_lines("  # first\n  - a # x\n  - id: b\n    name: B\n  # gone\n  - c\n  # tail\n"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->indent, 2u);
  ASSERT_EQ(block->items.size(), 3u);
  EXPECT_EQ(block->items[1].size(), 2u);
  ASSERT_EQ(block->comments.size(), 3u);
  // `before` is the index of the item a comment stands above: "first" belongs to item 0 and "gone"
  // to item 2. The comment after the last item has no index.
  EXPECT_EQ(block->comments[0].before, 0u);
  EXPECT_EQ(block->comments[1].before, 2u);
  EXPECT_EQ(block->comments[2].before, std::nullopt);
  // Text that is not a plain list is refused: a map, a deeper line ahead of the first item, or
  // comments without an item.
  EXPECT_FALSE(plot::split_list_items(yaml::split_lines("  key: 1\n")));
  EXPECT_FALSE(plot::split_list_items(yaml::split_lines("    deep: 1\n  - a\n")));
  EXPECT_FALSE(plot::split_list_items(yaml::split_lines("# only\n")));
}

TEST(ListEditTest, WritesKeptAndNewItems) {
  const std::string old = "  # before b\n  - {id: b, name: 'B'}  # b's\n  # before a\n  - id: a\n    x: 1\n  # tail\n";
  auto block = plot::split_list_items(yaml::split_lines(old));
  // The ids of the old items, in their old order. The last member of an item below is an index
  // into this list: a was at 1, b at 0, and c is new.
  const std::vector<std::optional<std::string>> ids = {"b", "a"};
  // a first and unchanged, b changed, c new; comments move with their item.
  std::vector<plot::ListItemText> items = {{"a", "{ id: a }", true, 1}, {"b", "{ id: b, name: C }", false, 0},
                                           {"c", "{ id: c }", false, std::nullopt}};
  Lines got = plot::write_list_items(block, ids, items, 2, "\r\n");
  // An unchanged item keeps its old lines, so a still shows `x: 1` and not the short text passed
  // in for it. A changed item takes the new text but keeps the comment behind it. Every line gets
  // the requested ending.
  EXPECT_EQ(yaml::join_lines(got),
            "  # before a\r\n  - id: a\r\n    x: 1\r\n  # before b\r\n  - { id: b, name: C }  # b's\r\n"
            "  - { id: c }\r\n  # tail\r\n");
  // Old ids that do not match the old items: written fresh, comments dropped.
  got = plot::write_list_items(block, {"b"}, items, 4, "\n");
  EXPECT_EQ(yaml::join_lines(got), "    - { id: a }\n    - { id: b, name: C }\n    - { id: c }\n");
}

TEST(ListEditTest, RendersItemsInTheirKeyOrder) {
  const std::array<std::string_view, 3> order = {"id", "name", "color"};
  yaml::Generic::Map old;
  old["zz"] = yaml::Generic::of_int(1);
  old["name"] = yaml::Generic::of_text("Gone");
  old["aa"] = yaml::Generic::of_text("it's");
  const yaml::Generic old_item = yaml::Generic::of_map(old);
  // `name` is in the known order but not in the new values, so it counts as removed and the old
  // "Gone" does not return. The unknown aa and zz are carried over and follow the known keys.
  yaml::Generic item = plot::merge_item({{"color", yaml::Generic::of_text("ai")}, {"id", yaml::Generic::of_text("m")}},
                                        &old_item, order);
  EXPECT_EQ(plot::render_item(item, order), "{ id: m, color: ai, aa: it's, zz: 1 }");
  EXPECT_EQ(plot::render_item(yaml::Generic::of_text("plain"), order), "plain");
}

// Mixes the things an edit could lose: a bare item, a comment above an item and one behind it, the
// unknown key `icon`, and a color that is not an ink.
constexpr std::string_view kKindsFile =
    "id: p\n"
    "title: T\n"
    "codex_kinds: # kinds\n"
    "  - ships\n"
    "  # the worlds\n"
    "  - { id: worlds, name: Worlds, color: ai, icon: globe }  # mine\n"
    "  - { id: odd, name: Odd, color: purple }\n"
    "lang: en\n";

TEST(CodexKindsEditTest, ChangingOneKindRewritesOnlyItsLine) {
  KeyEditDir d(kKindsFile);
  // Returns the full list with worlds replaced in its place and does not write yet. Its size stays
  // at three because the id already exists.
  auto kinds = plot::upsert_codex_kind(d.store, {"worlds", "Worlds", Ink::fuji, true});
  ASSERT_EQ(kinds.size(), 3u);
  kinds.push_back({"gods", "The Gods", Ink::shu, true});
  ASSERT_TRUE(plot::write_codex_kinds(d.store, kinds));
  // The odd kind reads as nezumi, yet its line still says purple, because a kind that was not
  // changed is not written again. The bare `ships` keeps its short form for the same reason.
  EXPECT_EQ(d.on_disk(),
            "id: p\n"
            "title: T\n"
            "codex_kinds: # kinds\n"
            "  - ships\n"
            "  # the worlds\n"
            "  - { id: worlds, name: Worlds, color: fuji, icon: globe }  # mine\n"
            "  - { id: odd, name: Odd, color: purple }\n"
            "  - { id: gods, name: The Gods, color: shu }\n"
            "lang: en\n");
  auto stored = format::read_codex_kinds(d.store.config);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[1].color, Ink::fuji);
  EXPECT_EQ(stored[3].name, "The Gods");
}

TEST(CodexKindsEditTest, TheLastKindRemovesTheKeyAndTheFirstFollowsPlot) {
  KeyEditDir d(kKindsFile);
  // An empty list takes the key away together with its items and the comments among them.
  ASSERT_TRUE(plot::write_codex_kinds(d.store, {}));
  EXPECT_EQ(d.on_disk(), "id: p\ntitle: T\nlang: en\n");
  EXPECT_FALSE(d.store.config.extra.contains("codex_kinds"));

  KeyEditDir p("id: p\r\nplot:\r\n  structure: three-act\r\nlang: en\r\n");
  ASSERT_TRUE(plot::write_codex_kinds(p.store, {{"ships", "Ships", Ink::nezumi, true}}));
  // The new key goes after the whole plot block, not right after the line `plot:`, and takes the
  // file's CR LF.
  EXPECT_EQ(p.on_disk(),
            "id: p\r\nplot:\r\n  structure: three-act\r\ncodex_kinds:\r\n  - { id: ships, name: Ships, color: nezumi }\r\n"
            "lang: en\r\n");

  KeyEditDir bare("format: 1\nid: p\n");
  ASSERT_TRUE(plot::write_codex_kinds(bare.store, {{"ships", "Ships", Ink::ai, true}}));
  // Without plot or title the key follows id, even when that is the last line.
  EXPECT_EQ(bare.on_disk(), "format: 1\nid: p\ncodex_kinds:\n  - { id: ships, name: Ships, color: ai }\n");
}

TEST(CodexKindsEditTest, ColumnZeroItemsAreEditedWhereTheyStand) {
  KeyEditDir d("id: p\ncodex_kinds:\n- ships\n- { id: worlds, name: Worlds }\nlang: en\n");
  ASSERT_TRUE(plot::write_codex_kinds(d.store, {{"ships", "Ships", Ink::nezumi, true},
                                                {"worlds", "Worlds", Ink::koke, true}}));
  // The bare `ships` grows into a full item because its name changes from the implied "ships" to
  // "Ships". Both items stay at column zero.
  EXPECT_EQ(d.on_disk(),
            "id: p\ncodex_kinds:\n- { id: ships, name: Ships, color: nezumi }\n"
            "- { id: worlds, name: Worlds, color: koke }\nlang: en\n");
}

// Since the store read the file another program renamed one kind and made
// another: a kind changed here is changed on the file as it is now.
TEST(CodexKindsEditTest, KindsAnotherProgramSavedMeanwhileStay) {
  KeyEditDir d("id: p\ncodex_kinds:\n  - { id: worlds, name: Worlds }\n  - { id: odd, name: Odd }\nlang: en\n");
  testing::put_file(d.dir / "zazuv.yaml",
                    "id: p\ncodex_kinds:\n  - { id: worlds, name: Worlds }\n  - { id: odd, name: Strange }\n"
                    "  - { id: ships, name: Ships }\nlang: en\n");
  // The store was loaded with odd named "Odd" and without ships. Neither difference was made here,
  // so the file keeps "Strange" and its new kind, and just the color of worlds is added.
  ASSERT_TRUE(plot::write_codex_kinds(d.store, plot::upsert_codex_kind(d.store, {"worlds", "Worlds", Ink::fuji, true})));
  EXPECT_EQ(d.on_disk(),
            "id: p\ncodex_kinds:\n  - { id: worlds, name: Worlds, color: fuji }\n  - { id: odd, name: Strange }\n"
            "  - { id: ships, name: Ships }\nlang: en\n");

  // A kind deleted here goes, one deleted there stays deleted.
  testing::put_file(d.dir / "zazuv.yaml",
                    "id: p\ncodex_kinds:\n  - { id: worlds, name: Worlds, color: fuji }\n  - { id: odd, name: Strange }\n"
                    "lang: en\n");
  // The list leaves out odd, which the store knew, so that is a deletion made here. It still holds
  // ships, which the store knew unchanged and the file has lost, so ships is not written back.
  ASSERT_TRUE(plot::write_codex_kinds(d.store, {{"worlds", "Worlds", Ink::fuji, true}, {"ships", "Ships", Ink::nezumi, true}}));
  EXPECT_EQ(d.on_disk(), "id: p\ncodex_kinds:\n  - { id: worlds, name: Worlds, color: fuji }\nlang: en\n");
  // The store takes over the merged result, not the list passed in, which had two kinds.
  EXPECT_EQ(format::read_codex_kinds(d.store.config).size(), 1u);
}

}  // namespace
}  // namespace zazuv
