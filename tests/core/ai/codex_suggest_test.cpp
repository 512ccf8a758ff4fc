/*
 * Tests the search for names that scene memories mention but the codex lacks, and the stored list
 * of names the user has dismissed. find_unknown_names takes the project view, the memories by
 * scene id and the dismissed names, and gives candidates with a scene count and a snippet. The
 * second half works on real files in a temporary folder: dismiss_names reads the list, adds folded
 * names and writes it back, and load_dismissed reads it again. Faults are injected there to show
 * that a failed step loses no stored name.
 */
#include "core/ai/tasks/codex_suggest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/unicode.hpp"

#include "base/fs/disk_file_access.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::codex_suggest {
namespace {

// A reference by name alone; the empty first field is where the id of a codex entry would stand.
AiMemoryRef named(std::string name) { return {std::nullopt, std::move(name)}; }

SceneMemory memory(std::string id, std::vector<AiMemoryRef> who, std::vector<AiMemoryRef> where = {}) {
  SceneMemory m;
  m.id = std::move(id);
  m.who = std::move(who);
  m.where = std::move(where);
  return m;
}

// Builds scenes scene0, scene1 and so on, plus one codex entry with a title, an alias and a
// disabled alias, so that a test can use any of the three as a known name.
ai::ProjectView view_of(std::size_t scenes) {
  ai::ProjectView v;
  for (std::size_t i = 0; i < scenes; ++i) {
    const std::string id = "scene" + std::to_string(i);
    v.documents.push_back({id, "S", "Text of " + id + ".\n", {}, std::nullopt});
  }
  ai::ViewEntry e;
  e.id = "entry001";
  e.title = "Mara Quill";
  e.aliases = {"The Captain"};
  e.disabled_aliases = {"Old Q"};
  v.entries.push_back(e);
  return v;
}

TEST(CodexSuggest, CountsScenesPerFoldedNameAndSkipsWhatIsKnown) {
  ai::ProjectView v = view_of(4);
  v.documents[1].body = "They rode to {>>hidden<<}EDGEWATER at dawn.\n";
  std::map<std::string, SceneMemory> memories;
  // Edgewater stands here twice but adds one scene to its count. The last name matches the entry's
  // alias once blanks and case are set aside.
  memories["scene0"] = memory("scene0", {named("Edgewater"), named("Edgewater"), named("Tobin"), named(" the captain ")});
  memories["scene1"] = memory("scene1", {named("Tobin")}, {named("EDGEWATER")});
  // A disabled alias still counts as known, and a reference that carries an entry's id is no
  // candidate.
  memories["scene2"] = memory("scene2", {named("edgewater "), named("old q"), {std::string("entry001"), std::nullopt}},
                              {named("Edgewater")});
  // Two mentions in one scene are still one scene, which is too few to be reported; the blank name
  // is dropped.
  memories["scene3"] = memory("scene3", {named("Solo"), named("Solo"), named("  ")});
  memories["elsewhere"] = memory("elsewhere", {named("Tobin")});  // no document of the view
  auto found = find_unknown_names(v, memories, {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "Edgewater");  // three written forms: the most used wins
  EXPECT_EQ(found[0].scenes, 3u);
  // The snippet comes from scene0, the first scene to mention the name, even though its text lacks
  // the word and scene1's text has it.
  EXPECT_EQ(found[0].snippet, "Text of scene0.");
  EXPECT_EQ(found[1].name, "Tobin");
  EXPECT_EQ(found[1].scenes, 2u);

  // The dismissed name is given in its folded form and covers all the spellings above.
  auto dismissed = find_unknown_names(v, memories, {"edgewater"});
  ASSERT_EQ(dismissed.size(), 1u);
  EXPECT_EQ(dismissed[0].name, "Tobin");
}

TEST(CodexSuggest, TiesGoToTheFirstSpellingAndKeysInByteOrder) {
  ai::ProjectView v = view_of(2);
  v.documents[0].body = "zed and Zed and Alma\n";
  std::map<std::string, SceneMemory> memories;
  // Both names reach two scenes and each spelling occurs once, so neither count decides. The
  // folded key "alma" sorts before "zed", and the spelling met first is the one shown.
  memories["scene0"] = memory("scene0", {named("zed"), named("Alma")});
  memories["scene1"] = memory("scene1", {named("Zed"), named("alma")});
  auto found = find_unknown_names(v, memories, {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "Alma");
  EXPECT_EQ(found[1].name, "zed");
  EXPECT_EQ(found[1].snippet, "zed and Zed and Alma");
}

TEST(CodexSuggest, KeepsTheThirtyFoundInMostScenes) {
  ai::ProjectView v = view_of(3);
  std::map<std::string, SceneMemory> memories;
  std::vector<AiMemoryRef> both;
  // Gives Name100 to Name139. The third scene lifts Name139 to three scenes, so it leads, and the
  // 29 places left go to Name100 through Name128 in key order.
  for (int i = 0; i < 40; ++i) both.push_back(named("Name" + std::to_string(100 + i)));
  memories["scene0"] = memory("scene0", both);
  memories["scene1"] = memory("scene1", both);
  memories["scene2"] = memory("scene2", {named("Name139")});
  auto found = find_unknown_names(v, memories, {});
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(found[0].name, "Name139");
  EXPECT_EQ(found[0].scenes, 3u);
  EXPECT_EQ(found[1].name, "Name100");
  EXPECT_EQ(found[29].name, "Name128");
}

TEST(CodexSuggest, SnippetWindowsAroundTheName) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";  // 6 or 7 characters each
  // Runs of blanks and line breaks shrink to one blank, and the name is found whatever its case.
  EXPECT_EQ(snippet("Tobin  came\nhome.", "tobin"), "Tobin came home.");
  // Ten words of 6 characters and twenty of 7 make exactly 200, so the cut falls after a blank and
  // the name stands as a word of its own, far from both ends.
  const std::string late = words.substr(0, 200) + "Tobin " + words;
  const std::string s = snippet(late, "Tobin");
  // These three bytes are the ellipsis in UTF-8, which is why 3 bytes are skipped in front and 6
  // taken off the length below.
  ASSERT_TRUE(s.starts_with("\xE2\x80\xA6")) << s;
  ASSERT_TRUE(s.ends_with("\xE2\x80\xA6")) << s;
  EXPECT_NE(s.find("Tobin"), std::string::npos);
  // Cut at blanks: a whole word follows the mark and precedes the closing one.
  const std::string inner = s.substr(3, s.size() - 6);
  EXPECT_TRUE(inner.starts_with("word")) << inner;
  EXPECT_EQ(late.find(" " + inner + " ") != std::string::npos, true) << inner;
  // The limit is counted in code points, not bytes.
  EXPECT_LE(unicode::to_utf32(inner).size(), 160u);
  // Not found: from the start.
  EXPECT_EQ(snippet("short text", "absent"), "short text");
}

TEST(CodexDismissed, StoresFoldedKeysOnce) {
  testing::TempDir dir;
  DiskFileAccess files;
  // A list that was never written reads as empty and is no error.
  EXPECT_TRUE(load_dismissed(files, dir.path()).empty());
  ASSERT_TRUE(dismiss_names(files, dir.path(), {"  Edgewater ", "edgewater", "   ", "Tobin"}));
  EXPECT_EQ(load_dismissed(files, dir.path()), (std::vector<std::string>{"edgewater", "tobin"}));
  std::ifstream in(dismissed_file(dir.path()));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"v\": 1,\n  \"names\": [\n    \"edgewater\",\n    \"tobin\"\n  ]\n}\n");
  // Dismissing nothing succeeds and keeps the two stored names.
  ASSERT_TRUE(dismiss_names(files, dir.path(), {}));
  EXPECT_EQ(load_dismissed(files, dir.path()).size(), 2u);
}

// Files beside the list whose names begin with "codex-dismissed.json.bad-",
// with their content.
std::vector<std::string> set_aside(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dismissed_file(root).parent_path()))
    if (e.path().filename().string().starts_with("codex-dismissed.json.bad-"))
      out.push_back(e.is_directory() ? "<folder>" : testing::slurp(e.path()));
  // The order of a directory listing is unspecified, so sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// A damaged list reads as empty, and the next dismissal sets it aside
// before it starts a new one, so the names in it are never overwritten.
TEST(CodexDismissed, ADamagedListIsSetAsideByTheNextDismissal) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string kept;
  };
  // The third case puts a folder with a child where the list belongs; it has to be moved aside
  // whole, just like a damaged file.
  const std::vector<Case> cases = {
      {"a required key missing", [](const auto& f) { testing::put_file(f, "{\"v\": 1}"); }, "{\"v\": 1}"},
      {"not JSON", [](const auto& f) { testing::put_file(f, "{\"v\": 1, \"names\": [\"ada\""); },
       "{\"v\": 1, \"names\": [\"ada\""},
      {"not a file", [](const auto& f) { std::filesystem::create_directories(f / "x"); }, "<folder>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    DiskFileAccess files;
    std::filesystem::create_directories(dismissed_file(dir.path()).parent_path());
    c.damage(dismissed_file(dir.path()));
    EXPECT_TRUE(load_dismissed(files, dir.path()).empty());
    EXPECT_TRUE(set_aside(dir.path()).empty());  // reading moves nothing
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(dismiss_names(files, dir.path(), {"Mara"}));
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("codex-dismissed.json could not be read: moved aside as codex-dismissed.json.bad-"),
              std::string::npos) << warned;
    EXPECT_EQ(load_dismissed(files, dir.path()), (std::vector<std::string>{"mara"}));
    EXPECT_EQ(set_aside(dir.path()), (std::vector<std::string>{c.kept}));
    // A second damaged list in the same second gets a name of its own.
    testing::put_file(dismissed_file(dir.path()), "[]");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(dismiss_names(files, dir.path(), {"Tobin"}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(set_aside(dir.path()).size(), 2u);
  }
}

TEST(CodexDismissed, AListThatCannotBeSetAsideIsNotOverwritten) {
  testing::TempDir dir;
  auto files = std::make_shared<testing::FaultFileAccess>();
  testing::put_file(dismissed_file(dir.path()), "{\"names\": [\"ada\"]}");
  // Moving the damaged list aside needs a rename. With that refused, the dismissal must report
  // failure and leave the old bytes in place.
  files->fail_times(testing::FaultOp::Rename, 5, IoError::from_errno(EACCES));
  EXPECT_FALSE(dismiss_names(*files, dir.path(), {"Tobin"}));
  EXPECT_EQ(testing::slurp(dismissed_file(dir.path())), "{\"names\": [\"ada\"]}");
}

TEST(CodexDismissed, AWriteFailureLeavesTheListAsItWas) {
  testing::TempDir dir;
  auto files = std::make_shared<testing::FaultFileAccess>();
  // Runs before the faults are set, so that there is a stored name to lose.
  ASSERT_TRUE(dismiss_names(*files, dir.path(), {"Mara"}));
  files->fail_times(testing::FaultOp::WriteFresh, 5, IoError::from_errno(EACCES));
  files->fail_times(testing::FaultOp::Rename, 5, IoError::from_errno(EACCES));
  EXPECT_FALSE(dismiss_names(*files, dir.path(), {"Tobin"}));
  EXPECT_EQ(load_dismissed(*files, dir.path()), (std::vector<std::string>{"mara"}));
}

// Dismissals from two commands at once each read the list, add to it and
// write it back: neither may lose the other's names.
TEST(CodexDismissed, DismissalsAtTheSameTimeKeepEveryName) {
  testing::TempDir dir;
  DiskFileAccess files;
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  {
    // The threads join when this vector goes out of scope, so the count after the block sees
    // finished writes.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // The factor 100 keeps the threads' names apart: thread 2 writes name200 to name214.
          // With 6 threads of 15 names, 90 must remain.
          EXPECT_TRUE(dismiss_names(files, dir.path(), {"name" + std::to_string(t * 100 + i)}));
        }
      });
    }
  }
  EXPECT_EQ(load_dismissed(files, dir.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zazuv::codex_suggest
