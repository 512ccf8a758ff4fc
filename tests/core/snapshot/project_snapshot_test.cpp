/*
 * Checks what project::info reports for an opened project and how the shown title is chosen. The
 * larger test builds a book folder with a project file, two codex entries and one manuscript
 * document, opens it, and compares the whole project part of the snapshot as JSON. The open
 * context and the tree are then compared with what the project's store holds, so the snapshot has
 * to agree with the store as well as with the file.
 */
#include <gtest/gtest.h>

#include "core/project/binder/binder_tree.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/snapshot/project_snapshot.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
namespace fs = std::filesystem;

TEST(ProjectInfo, TitleFallsBackToTheFolderName) {
  struct Case {
    std::string title;
    fs::path root;
    std::string shown;
  };
  // A title made of blanks alone, the wide U+3000 among them, counts as absent, while " Rain "
  // keeps its outer blanks. A trailing slash still gives "rain", the stray byte FF turns into
  // U+FFFD so that the result is valid UTF-8, and the root "/" has no name to give.
  for (const Case& c : {Case{" Rain ", "/books/rain", " Rain "}, Case{"", "/books/rain", "rain"},
                        Case{" \t\r\n\xe3\x80\x80", "/books/The Rain", "The Rain"}, Case{"  ", "/books/rain/", "rain"},
                        Case{"", "/books/B\xffk", "B\xef\xbf\xbdk"}, Case{"", "/", ""}}) {
    EXPECT_EQ(project::display_title(c.title, c.root), c.shown) << c.root;
  }
}

TEST(ProjectInfo, EachFieldFromItsSource) {
  testing::TempDir tmp;
  const fs::path book = tmp / "Long Rain";
  put_file(book / "zazuv.yaml",
           "format: 1\nid: p1\ntitle: '   '\nlang: id\ntargets: {project: 90000, unit: chars}\n"
           "labels: [scene, {id: chapter, name: Chapter, color: shu}]\n"
           "statuses: [draft]\n"
           "fields:\n  mood: {type: choice, name: Mood, options: [calm, wild]}\n  beat: {type: text}\n"
           "plotlines: [{id: main, name: Main, color: koke}]\n"
           "logline: The rain never stops.\nsynopsis: '  '\n"
           "plot:\n  structure: custom\n  beats:\n  - {id: open, name: Open, at: 0}\n  - {id: end, name: End, at: 100}\n"
           "codex_kinds: [{id: ships, name: Ships, color: ai}]\n");
  // No codex_kinds entry names ghosts, so this folder alone must make the kind appear, with listed
  // false and the folder name as its name. The ships folder has an entry and must not appear
  // twice.
  put_file(book / "codex/custom/ghosts/grey.md", "---\nid: g0000001\n---\n");
  put_file(book / "codex/custom/ships/swift.md", "---\nid: s0000001\n---\n");
  put_file(book / "manuscript/a.md", "---\nid: a0000001\n---\none two\n");
  auto loaded = project::open(book);
  ASSERT_TRUE(loaded) << loaded.error().message();

  ::testing::internal::CaptureStderr();
  // The warning about the beat field is logged during this call, so the capture has to begin
  // before it and end right after.
  const ProjectSnapshot snap = project::info(*loaded->handle);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("zazuv.yaml: field `beat` is the structure's beat field meanwhile"), std::string::npos) << log;

  // The temporary path differs from run to run, so it passes through the same JSON writer, escapes
  // included, and is spliced into the expected text.
  const std::string root_json = json::to_json(book.string());
  EXPECT_EQ(json::to_json(snap.project),
            R"({"id":"p1","title":"Long Rain","format":1,"root":)" + root_json + R"(,"lang":"id",)"
            R"("targets":{"project":90000,"session":null,"unit":"chars"},)"
            R"("labels":[{"id":"scene","name":null,"color":"nezumi"},{"id":"chapter","name":"Chapter","color":"shu"}],)"
            R"("statuses":[{"id":"draft","name":null,"color":"ai"}],)"
            R"("fields":[{"key":"mood","name":"Mood","type":"choice","options":["calm","wild"],"reserved":false},)"
            R"({"key":"pov","name":null,"type":"codex-ref","options":[],"reserved":true},)"
            R"({"key":"story_date","name":null,"type":"text","options":[],"reserved":true},)"
            R"({"key":"story_sort","name":null,"type":"sort-key","options":[],"reserved":true},)"
            R"({"key":"location","name":null,"type":"text","options":[],"reserved":true},)"
            R"({"key":"plotlines","name":null,"type":"plotlines","options":[],"reserved":true},)"
            R"({"key":"beat","name":null,"type":"choice","options":["open","end"],"reserved":true}],)"
            R"("plotlines":[{"id":"main","name":"Main","color":"koke"}],)"
            R"("logline":"The rain never stops.","synopsis":null,)"
            R"("plot":{"structure":{"template":"custom","beats":[{"id":"open","name":"Open","at":0.0,"end":null},)"
            R"({"id":"end","name":"End","at":100.0,"end":null}]},"columns":[]},)"
            R"("codex_kinds":[{"id":"ships","name":"Ships","color":"ai","listed":true},)"
            R"({"id":"ghosts","name":"ghosts","color":"nezumi","listed":false}]})");

  const ProjectStore& s = loaded->store->store;
  EXPECT_EQ(snap.open, s.open_context);
  EXPECT_EQ(snap.tree, store::binder_tree(s.index));
  // Only the body "one two" counts: two words and six characters without the blank; the front
  // matter adds nothing.
  EXPECT_EQ(snap.tree.manuscript.counts, (Counts{2, 6}));
}

}  // namespace
}  // namespace zazuv
