/*
 * Builds small project folders in temporary directories, loads them with `load` and compares the
 * resulting view with what the files on disk should give. Control runs one way: `put_file` writes
 * the documents, `load` reads them through a file access object, and the checks walk the scenes,
 * folders, codex entries and known ids of the view. Most cases use plain read-only access; the
 * retry and cache cases use one that can run a hook before a read or count the reads. A
 * `ViewCache` passed to `load` carries results from one load to the next, so the order of loads
 * matters there.
 */
#include "mcp/folder_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/fs/read_only_file_access.hpp"
#include "base/json/parse.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::view {
namespace {

using testing::put_file;

// `front` has to end in a newline, or the closing fence would be glued to its last line and no
// longer stand alone. For example `id: x\n` gives a fence, the id line, a fence and then the body.
std::string doc(std::string_view front, std::string_view body = "Text.\n") {
  return "---\n" + std::string(front) + "---\n" + std::string(body);
}

// Flattens the scenes to their titles, so that one comparison checks the order, the count and the
// title fallbacks together.
std::vector<std::string> scene_titles(const FolderView& v) {
  std::vector<std::string> out;
  for (const auto& s : v.scenes) out.push_back(s.title);
  return out;
}

TEST(KeepEntry, NamesTheViewSkips) {
  // The second argument says whether the entry is a folder. A file needs the `.md` ending; a
  // folder needs none, and one that happens to end in `.md` is kept too.
  EXPECT_TRUE(keep_entry("Scene.md", false));
  EXPECT_TRUE(keep_entry("Chapter", true));
  EXPECT_TRUE(keep_entry("Chapter.md", true));
  // One name for each way to be skipped: the ending is matched with its case, other endings are
  // refused, a leading dot or tilde hides an entry, and temporary files, folder files and the
  // conflict copies of sync programs are not scenes even where they end in `.md`.
  for (const char* name : {"Scene.MD", "notes.txt", ".hidden.md", "~lock.md", "Scene.md.zazuv-tmp",
                           "_folder.yaml", "Scene.sync-conflict-20240102-130405.md",
                           "Scene (conflicted copy).md", ".git"}) {
    EXPECT_FALSE(keep_entry(name, false)) << name;
  }
  // Folders are freed from the ending rule but not from the others: a leading dot, a leading tilde
  // and the temporary suffix still exclude them.
  EXPECT_FALSE(keep_entry(".zazuv", true));
  EXPECT_FALSE(keep_entry("~old", true));
  EXPECT_FALSE(keep_entry("Part.3f09c1d2.zazuv-tmp", true));
}

TEST(FolderViewLoad, NotAProjectOnlyForTheProjectFile) {
  testing::TempDir dir;
  ReadOnlyFileAccess files;
  auto missing = load(files, dir.path().string());
  ASSERT_FALSE(missing);
  // The error carries the folder exactly as it was passed to `load`, so the whole value can be
  // compared.
  EXPECT_EQ(missing.error(), CoreError::NotAProject(dir.path().string()));
  // The unclosed bracket makes the project file unparseable, which fails the load just as a
  // missing file does.
  put_file(dir / "zazuv.yaml", "id: [x\n");
  EXPECT_FALSE(load(files, dir.path().string()));
  // The byte 0xff can't occur in valid UTF-8, so this checks the text encoding apart from the YAML
  // syntax.
  put_file(dir / "zazuv.yaml", "id: \"\xff\"\n");
  EXPECT_FALSE(load(files, dir.path().string()));
  // A blank id is accepted here, and a blank title falls back to the folder name.
  put_file(dir / "zazuv.yaml", "id: ''\ntitle: '  '\n");
  auto v = load(files, dir.path().string());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, dir.path().filename().string());
  EXPECT_TRUE(v->scenes.empty());
  // Without a `targets` section the unit is words.
  EXPECT_EQ(v->targets.unit, CountUnit::words);
}

// Covers the binder order and the fallbacks with a single tree. `Alpha.md` and `alpha.md` must be
// two files, so the test needs a file system that tells upper and lower case apart.
TEST(FolderViewLoad, BinderOrderTitlesAndIds) {
  testing::TempDir dir;
  ReadOnlyFileAccess files;
  put_file(dir / "zazuv.yaml", "id: p1\ntitle: Book\n");
  // The repeated id must not list `apple` twice, and the entries not named here must still appear
  // after the ones that are.
  put_file(dir / "manuscript/_folder.yaml", "order: [cccccccc, aaaaaaaa, aaaaaaaa]\n");
  put_file(dir / "manuscript/cherry.md", doc("id: cccccccc\n"));
  // A title of blanks counts as no title, so the file name without its ending is used: `apple`.
  put_file(dir / "manuscript/apple.md", doc("id: aaaaaaaa\ntitle: '  '\n"));
  put_file(dir / "manuscript/Banana.md", doc("title: Banana split\n"));
  put_file(dir / "manuscript/alpha.md", doc("id: 'not valid!'\n"));
  put_file(dir / "manuscript/Alpha.md", "No front matter at all.\n");
  put_file(dir / "manuscript/zeta.md", doc("target: -5\n"));  // unreadable: dropped
  // `Part` has no folder file of its own, so its title comes from the directory name.
  put_file(dir / "manuscript/Part/inner.md", doc("id: iiiiiiii\n"));
  put_file(dir / "manuscript/Part/Deeper/_folder.yaml", "id: ffffffff\ntitle: Deep\nsynopsis: Way down\n");
  put_file(dir / "manuscript/Part/Deeper/deep.md", doc("id: dddddddd\nstatus: done\nsynopsis: S\n"));
  // A folder file that can't be parsed costs the folder its order, title and id, but not its place
  // in the view or its scenes.
  put_file(dir / "manuscript/Broken/_folder.yaml", "order: [unclosed\n");
  put_file(dir / "manuscript/Broken/b.md", doc("title: B\n"));

  auto v = load(files, dir.path().string());
  ASSERT_TRUE(v);
  // First come the two ordered ids, cherry and apple. The rest follow by name with case ignored,
  // and the upper-case name goes first on a tie: Alpha, alpha, Banana, then the folders Broken and
  // Part. Inside Part, `Deeper` comes before `inner.md`, which shows that folders and files are
  // sorted together and that each folder is walked in full before its next sibling.
  EXPECT_EQ(scene_titles(*v), (std::vector<std::string>{"cherry", "apple", "Alpha", "alpha", "Banana split",
                                                        "B", "deep", "inner"}));
  ASSERT_EQ(v->folders.size(), 3u);
  EXPECT_EQ(v->folders[0].title, "Broken");
  EXPECT_FALSE(v->folders[0].id);
  EXPECT_EQ(v->folders[1].title, "Part");
  EXPECT_EQ(v->folders[2].title, "Deep");
  EXPECT_EQ(v->folders[2].id, "ffffffff");
  EXPECT_EQ(v->folders[2].synopsis, "Way down");
  // Depth counts from 0 at the top of the manuscript, and `parent` is an index into `folders`.
  // Deep lies inside Part, which is folder 1, so it has depth 1 and parent 1.
  EXPECT_EQ(v->folders[2].depth, 1u);
  EXPECT_EQ(v->folders[2].parent, 1u);

  // Index 6 follows from the title list above: six scenes come before `deep`.
  const ViewScene& deep = v->scenes[6];
  // Paths are relative to the project root, and `folder` indexes the same vector as `parent` does.
  EXPECT_EQ(deep.path, "manuscript/Part/Deeper/deep.md");
  EXPECT_EQ(deep.folder, 2u);
  EXPECT_EQ(deep.status, "done");
  EXPECT_EQ(deep.body, "Text.\n");
  EXPECT_FALSE(v->scenes[3].id);  // an invalid id is no id, the scene stays
  // Scene ids and folder ids share one set.
  EXPECT_TRUE(v->known_ids.contains("dddddddd"));
  EXPECT_TRUE(v->known_ids.contains("ffffffff"));
  // The parsed front matter stays available next to the fields taken from it.
  EXPECT_EQ(v->scenes[0].front_matter.find("id")->as_string(), "cccccccc");
}

TEST(FolderViewLoad, TrashCodexAndProjectSections) {
  testing::TempDir dir;
  ReadOnlyFileAccess files;
  // `ships` is declared here while `zebras` will exist only as a directory, so both ways for a
  // custom kind to appear are covered. The synopsis is a number on purpose.
  put_file(dir / "zazuv.yaml",
           "id: p1\ntitle: Book\nlogline: '  A line  '\nsynopsis: 12\n"
           "codex_kinds: [{ id: ships, name: Ships }]\n"
           "plotlines: [main]\nplot: { structure: seven-point }\n"
           "targets: { project: 5000, unit: chars }\n");
  put_file(dir / "trash/old.md", doc("id: tttttttt\n"));
  put_file(dir / "trash/Old folder/_folder.yaml", "id: uuuuuuuu\n");
  put_file(dir / "codex/characters/b.md", doc("id: cb000001\ntitle: Bea\n"));
  put_file(dir / "codex/characters/nested/a.md", doc("id: ca000001\ntitle: Al\n"));
  // A codex entry without an id is left out of the view, unlike a scene, which stays without one.
  put_file(dir / "codex/characters/no-id.md", doc("title: Nobody\n"));
  put_file(dir / "codex/lore/l.md", doc("id: cl000001\n"));
  put_file(dir / "codex/custom/zebras/z.md", doc("id: cz000001\n"));
  put_file(dir / "codex/custom/ships/s.md", doc("id: cs000001\n"));
  // The directory name is not a valid kind name, so neither the kind nor its entry may show up
  // below.
  put_file(dir / "codex/custom/Bad Slug/x.md", doc("id: cx000001\n"));

  auto v = load(files, dir.path().string());
  ASSERT_TRUE(v);
  // Trashed documents and folders add their ids to the known ones, yet are not listed as scenes.
  EXPECT_TRUE(v->known_ids.contains("tttttttt"));
  EXPECT_TRUE(v->known_ids.contains("uuuuuuuu"));
  EXPECT_TRUE(v->scenes.empty());
  std::vector<std::string> ids;
  for (const auto& e : v->codex) ids.push_back(e.entry.id);
  // The built-in kinds come first, then the custom ones. Al goes before Bea although `nested/a.md`
  // would sort after `b.md` by path, so the path does not decide the order within a kind.
  EXPECT_EQ(ids, (std::vector<std::string>{"ca000001", "cb000001", "cl000001", "cs000001", "cz000001"}));
  EXPECT_EQ(v->codex[0].entry.path, "codex/characters/nested/a.md");
  EXPECT_EQ(v->codex[2].entry.title, "l");
  EXPECT_EQ(v->codex[4].entry.custom_kind, "zebras");
  ASSERT_EQ(v->codex_kinds.size(), 2u);
  // The last field tells a declared kind (true) from one found only as a directory (false). The
  // found one borrows its directory name as its display name, and both get the same ink when none
  // is given.
  EXPECT_EQ(v->codex_kinds[0], (CodexKindDef{"ships", "Ships", Ink::nezumi, true}));
  EXPECT_EQ(v->codex_kinds[1], (CodexKindDef{"zebras", "zebras", Ink::nezumi, false}));
  // The blanks around the text are kept; the view does not trim this field.
  EXPECT_EQ(v->logline, "  A line  ");
  EXPECT_FALSE(v->synopsis);  // not text
  ASSERT_EQ(v->plotlines.size(), 1u);
  ASSERT_TRUE(v->structure.structure);
  EXPECT_EQ(v->structure.structure->template_, "seven-point");
  EXPECT_EQ(v->targets.project, 5000u);
  EXPECT_EQ(v->targets.unit, CountUnit::chars);
}

TEST(FolderViewLoad, ADocumentMissingForAMomentIsReadAgain) {
  testing::TempDir dir;
  put_file(dir / "zazuv.yaml", "id: p1\n");
  put_file(dir / "manuscript/_folder.yaml", "order: []\n");
  put_file(dir / "manuscript/s.md", doc("id: ssssssss\n"));
  testing::FaultFileAccess files;
  const auto scene = dir / "manuscript/s.md";
  const auto aside = dir / "s.md.aside";
  int reads = 0;
  // The hook runs just before a read, after the directory has been listed, so it can take the file
  // away at the moment a replacing writer would. The path check keeps reads of other files out of
  // the count.
  files.before(testing::FaultOp::ReadRegular, [&](const std::filesystem::path& p) {
    if (p != scene) return;
    ++reads;
    if (reads == 1) std::filesystem::rename(scene, aside);  // being replaced
    if (reads == 3) std::filesystem::rename(aside, scene);  // in place again
  });
  auto v = load(files, dir.path().string());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->scenes.size(), 1u);
  // Reads 1 and 2 find nothing, because the file is moved aside before the first and comes back
  // only before the third.
  EXPECT_EQ(reads, 3);

  // A document that stays away is dropped after five attempts; the load
  // still succeeds.
  reads = 0;
  files.before(testing::FaultOp::ReadRegular, [&](const std::filesystem::path& p) {
    if (p != scene) return;
    if (++reads == 1) std::filesystem::rename(scene, aside);
  });
  auto gone = load(files, dir.path().string());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->scenes.empty());
  EXPECT_EQ(reads, 5);
}

// What the tools see of every scene and folder.
std::vector<std::string> summary(const FolderView& v) {
  std::vector<std::string> out;
  // A missing id is shown as `-`. The body is part of the line so that stale text from a cache
  // would make two summaries differ.
  for (const auto& s : v.scenes) out.push_back(s.path + "|" + s.title + "|" + s.id.value_or("-") + "|" + s.body);
  for (const auto& f : v.folders) out.push_back(f.title + "|" + f.id.value_or("-"));
  return out;
}

TEST(FolderViewLoad, TheCacheReadsOnlyWhatChanged) {
  testing::TempDir dir;
  // No hook is set here; the object serves only as a counter of reads.
  testing::FaultFileAccess files;
  const std::string root = dir.path().string();
  put_file(dir / "zazuv.yaml", "id: p1\n");
  put_file(dir / "manuscript/_folder.yaml", "order: []\n");
  put_file(dir / "manuscript/a.md", doc("id: aaaaaaaa\n", "Alpha text.\n"));
  put_file(dir / "manuscript/b.md", doc("id: bbbbbbbb\n", "Beta text.\n"));
  put_file(dir / "manuscript/Part/_folder.yaml", "id: ffffffff\ntitle: Part one\n");
  put_file(dir / "manuscript/Part/c.md", doc("id: cccccccc\n", "Gamma text.\n"));
  // Files are kept only when they were read a while after their last change.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  ViewCache cache;
  auto first = load(files, root, &cache);
  ASSERT_TRUE(first);
  // The counter is a running total, so the cost of the next load is the difference from this
  // value.
  const int reads = files.calls(testing::FaultOp::ReadRegular);
  auto again = load(files, root, &cache);
  ASSERT_TRUE(again);
  EXPECT_EQ(files.calls(testing::FaultOp::ReadRegular) - reads, 1);  // zazuv.yaml alone
  EXPECT_EQ(summary(*again), summary(*first));
  ASSERT_TRUE(again->scenes[0].derived);
  // An unchanged scene keeps its `derived` value from the first load; after the rewrite further
  // down the two must differ.
  EXPECT_EQ(again->scenes[0].derived, first->scenes[0].derived);

  // A rewrite of the same size, a removal, an addition and a new folder
  // title, all within the same second.
  put_file(dir / "manuscript/a.md", doc("id: aaaaaaaa\n", "Aleph text.\n"));
  std::filesystem::remove(dir / "manuscript/b.md");
  put_file(dir / "manuscript/d.md", doc("id: dddddddd\n", "Delta text.\n"));
  put_file(dir / "manuscript/Part/_folder.yaml", "id: ffffffff\ntitle: Part two\n");
  // The load without a cache reads everything anew and so serves as the reference for the cached
  // one.
  auto after = load(files, root, &cache);
  auto plain = load(files, root);
  ASSERT_TRUE(after);
  ASSERT_TRUE(plain);
  EXPECT_EQ(summary(*after), summary(*plain));
  EXPECT_EQ(after->scenes[0].body, "Aleph text.\n");
  EXPECT_NE(after->scenes[0].derived, first->scenes[0].derived);
  EXPECT_EQ(after->folders[0].title, "Part two");
  // `a.md` and `d.md` remain at the top and `c.md` in the folder; the removed `b.md` must not
  // survive in the cache.
  EXPECT_EQ(after->scenes.size(), 3u);
}

// Enough files that they are read on several threads: the view keeps the
// binder order the folder files give, and each scene its own text.
TEST(FolderViewLoad, ABookReadOnSeveralThreadsKeepsItsOrder) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  put_file(dir / "zazuv.yaml", "id: p1\n");
  // The order runs against the names, so sorting by name or by the time a read finished would give
  // a different result.
  put_file(dir / "manuscript/_folder.yaml", "order: [fold0005, fold0004, fold0003, fold0002, fold0001, fold0000]\n");
  std::vector<std::string> expected;
  for (int f = 5; f >= 0; --f) {
    const std::string folder = "manuscript/F" + std::to_string(f);
    std::string order = "order: [";
    // Builds a list such as `[s5d9xxxx, s5d8xxxx, ..., s5d0xxxx]`; the last round, with `d` at 0,
    // closes the bracket instead of adding a comma.
    for (int d = 9; d >= 0; --d) order += "s" + std::to_string(f) + "d" + std::to_string(d) + "xxxx" + (d ? ", " : "]\n");
    put_file(dir / folder / "_folder.yaml", "id: fold000" + std::to_string(f) + "\n" + order);
    for (int d = 9; d >= 0; --d) {
      const std::string id = "s" + std::to_string(f) + "d" + std::to_string(d) + "xxxx";
      put_file(dir / folder / (std::to_string(d) + ".md"), doc("id: " + id + "\n", "Text " + id + "\n"));
      // The loops count down in the same order as the folder files, so the 60 expected lines come
      // out in binder order, starting with `manuscript/F5/9.md|Text s5d9xxxx`.
      expected.push_back(folder + "/" + std::to_string(d) + ".md|Text " + id + "\n");
    }
    // One unreadable document in each folder checks that a dropped result doesn't shift its
    // neighbours' texts.
    put_file(dir / folder / "broken.md", "---\nid: [\n---\nnot listed\n");
  }
  ReadOnlyFileAccess files;
  ViewCache cache;
  auto plain = load(files, root);
  // The cache is still empty here, so this compares a load that fills a cache with one that has
  // none.
  auto cached = load(files, root, &cache);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(cached);
  std::vector<std::string> got;
  for (const auto& s : plain->scenes) got.push_back(s.path + "|" + s.body);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(summary(*cached), summary(*plain));
  ASSERT_EQ(plain->folders.size(), 6u);
  EXPECT_EQ(plain->folders[0].id, "fold0005");
}

TEST(FolderViewLoad, LinksAreNeverFollowed) {
  testing::TempDir dir;
  testing::TempDir outside;
  ReadOnlyFileAccess files;
  put_file(dir / "zazuv.yaml", "id: p1\n");
  put_file(outside / "secret.md", doc("id: ssssssss\n", "secret\n"));
  put_file(outside / "_folder.yaml", "id: ffffffff\n");
  put_file(dir / "manuscript/real.md", doc("id: rrrrrrrr\n"));
  std::filesystem::create_symlink(outside / "secret.md", dir / "manuscript/linked.md");
  std::filesystem::create_symlink(outside.path(), dir / "manuscript/linked-folder");
  // This link points back to the folder that holds it; following it would descend without end.
  std::filesystem::create_symlink(dir / "manuscript", dir / "manuscript/loop");
  std::filesystem::create_directories(dir / "codex");
  std::filesystem::create_symlink(outside.path(), dir / "codex/characters");
  // The folder file is read on its own path rather than as a scene, so it needs its own case. Its
  // id must stay unknown, which is checked below.
  std::filesystem::create_symlink(outside / "_folder.yaml", dir / "manuscript/_folder.yaml");

  auto v = load(files, dir.path().string());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->scenes.size(), 1u);
  EXPECT_EQ(v->scenes[0].path, "manuscript/real.md");
  // The linked folders aren't listed as empty folders either; they are left out altogether.
  EXPECT_TRUE(v->folders.empty());
  EXPECT_TRUE(v->codex.empty());
  EXPECT_FALSE(v->known_ids.contains("ffffffff"));

  // The project file itself may not be a link either.
  testing::TempDir linked;
  std::filesystem::create_symlink(dir / "zazuv.yaml", linked / "zazuv.yaml");
  EXPECT_FALSE(load(files, linked.path().string()));
}

TEST(SceneFields, BeatAndPlotlines) {
  ViewScene s;
  // The front matter is set directly, with no load, because both functions read only from it.
  s.front_matter = *json::parse(R"({"meta":{"beat":"midpoint","plotlines":["a",3,"b"]}})");
  EXPECT_EQ(scene_beat(s), "midpoint");
  // Items that are not text are skipped and the others keep their order. In the second half a bare
  // string is not taken for a list of one.
  EXPECT_EQ(scene_plotlines(s), (std::vector<std::string>{"a", "b"}));
  s.front_matter = *json::parse(R"({"meta":{"beat":5,"plotlines":"a"}})");
  EXPECT_FALSE(scene_beat(s));
  EXPECT_TRUE(scene_plotlines(s).empty());
}

}  // namespace
}  // namespace zazuv::view
