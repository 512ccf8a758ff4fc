/*
 * Exercises creating, opening and rescanning a project against real folders in a temporary
 * directory, along with stats rows, the store lock and the name rules of the walk. A typical test
 * lays files out with put_file, runs the open inside capture_open_log, then compares the index in
 * the loaded store, the bytes left on disk and the warnings on stderr. Rescan tests go on to
 * change files and call project::rescan on the same store, so the order of edits and calls is part
 * of what they check. Where a write must fail, or another program must step in at a given moment,
 * a FaultFileAccess handed to project::open_with counts, fails or precedes single file operations.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/fs/disk_file_access.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/reconcile/reconcile.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

using testing::put_file;
using testing::slurp;
namespace fs = std::filesystem;

// Every file and folder below a root, relative, '/'-separated.
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The trailing slash tells a folder from a file of the same name. is_directory follows links,
    // so the extra symlink test keeps a link to a folder from being marked as a folder.
    out.insert(fs::relative(it->path(), root).generic_string() + (it->is_directory() && !it->is_symlink() ? "/" : ""));
    // What lies behind a link belongs to another tree and must not be listed as part of this one.
    if (it->is_symlink()) it.disable_recursion_pending();
  }
  return out;
}

// Runs the callback and returns what it wrote to stderr, where the warnings of an open or rescan
// go. Only one capture can be active at a time, so calls must not be nested. A result needed
// afterwards has to be assigned to a variable outside the callback.
std::string capture_open_log(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

// Looks the id up by path, then the entry by id; null means that no entry has this path. The
// pointer refers into the index itself, so fetch it again after a rescan rather than keep it.
const IndexEntry* at_path(const BinderIndex& index, std::string_view path) {
  auto id = store::id_by_path(index, path);
  return id ? &index.entries.at(*id) : nullptr;
}

// Children are stored as ids, and their order is kept here. A child id without an entry makes at()
// throw, so the test fails instead of passing over a dangling child.
std::vector<std::string> child_paths(const BinderIndex& index, const IndexEntry& e) {
  std::vector<std::string> out;
  for (const auto& c : e.children) out.push_back(index.entries.at(c).path);
  return out;
}

TEST(ProjectCreate, WritesExactlyTheSkeletonAndOpensIt) {
  testing::TempDir tmp;
  const fs::path book = tmp / "shelf" / "New Book";
  // The parent folder "shelf" does not exist yet, so create has to make the whole path. The blanks
  // around the title are there to be trimmed.
  auto loaded = project::create(book, "  The Storm  ");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The sets must be equal, so an extra file fails as surely as a missing one. ".zazuv/" stands
  // alone, which means the folder is made but left empty.
  EXPECT_EQ(tree_of(book), (std::set<std::string>{".gitattributes", ".gitignore", ".zazuv/", "manuscript/",
                                                  "manuscript/_folder.yaml", "trash/", "zazuv.yaml"}));
  EXPECT_EQ(slurp(book / ".gitignore"),
            ".zazuv/local/\n.zazuv/cache/\n.zazuv/conflicts/\n.zazuv/recovery/\n*.zazuv-tmp\n"
            "*.sync-conflict-*\n*conflicted copy*\n");
  EXPECT_EQ(slurp(book / ".gitattributes"),
            "* text=auto eol=lf\n*.pdf binary\n*.png binary\n*.jpg binary\n*.jpeg binary\n*.gif binary\n"
            "*.webp binary\n*.heic binary\n*.docx binary\n*.epub binary\n*.zip binary\n");
  const ProjectStore& s = loaded->store->store;
  EXPECT_EQ(s.config.title, "The Storm");
  // The root folder has an id of its own; were it the project's id, the two could not be told
  // apart by id.
  EXPECT_NE(s.index.root, s.config.id);
  const IndexEntry& root = s.index.entries.at(s.index.root);
  EXPECT_EQ(root.path, "manuscript");
  EXPECT_EQ(binder::node_title(root), "Manuscript");
  // False because create wrote manuscript/_folder.yaml, so the root's id and title come from a
  // file and not from the folder's path.
  EXPECT_FALSE(root.folder()->no_folder_file);
  EXPECT_FALSE(s.view_incomplete);
  // The project file reads back as a project of its own.
  auto reread = project::parse_project_file(slurp(book / "zazuv.yaml"));
  ASSERT_TRUE(reread);
  // Comparing the whole config catches a field that is written but not parsed back, or the other
  // way round.
  EXPECT_EQ(*reread, s.config);
}

TEST(ProjectCreate, RefusesTakenFoldersAndBlankTitlesWithoutWriting) {
  testing::TempDir tmp;
  put_file(tmp / "full" / "notes.txt", "mine");
  // One file that is not part of a project is enough to make the folder taken. The tree is
  // compared next to show that the refusal came before anything was written.
  EXPECT_EQ(project::create(tmp / "full", "Book").error().kind(), CoreError::Kind::AlreadyExists);
  EXPECT_EQ(tree_of(tmp / "full"), std::set<std::string>{"notes.txt"});
  put_file(tmp / "a-file", "x");
  EXPECT_EQ(project::create(tmp / "a-file", "Book").error().kind(), CoreError::Kind::AlreadyExists);
  // Only blanks and a tab, so nothing is left after trimming. The title must be checked before the
  // folder is made, or a refused request would leave an empty folder behind.
  auto blank = project::create(tmp / "blank", " \t ");
  EXPECT_EQ(blank.error().message(), "invalid request: the title is empty");
  EXPECT_FALSE(fs::exists(tmp / "blank"));
  fs::create_directory(tmp / "empty");
  // A folder that exists but holds nothing is not taken, so a user may pick one made beforehand.
  EXPECT_TRUE(project::create(tmp / "empty", "Book"));
}

TEST(ProjectOpen, AFolderWithoutProjectFileIsNoProject) {
  testing::TempDir tmp;
  put_file(tmp / "manuscript" / "a.md", "text");
  auto r = project::open(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not a Zazuv project: " + tmp.path().string());
  // Open makes a missing trash folder in a real project. It must find zazuv.yaml first, so that a
  // folder opened by mistake is left as it was.
  EXPECT_FALSE(fs::exists(tmp / "trash"));
}

TEST(ProjectOpen, AdoptsManyDocumentsWithOneFlushOfTheDiskAndOneOfEachFolder) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: proj1\ntitle: T\n");
  for (int i = 0; i < 40; ++i) {
    // No document has an id, so all 40 must be adopted. Odd numbers go to one folder and even ones
    // to the other, which gives two folders with 20 documents each.
    put_file(tmp / fmt::format("manuscript/{}/d{}.md", i % 2 ? "odd" : "even", i), fmt::format("Scene {}\n", i));
  }
  auto fa = std::make_shared<testing::FaultFileAccess>();
  // Starts as an error, so if the callback did not assign a result the assertion below would fail
  // instead of reading a project that is not there.
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  capture_open_log([&] { loaded = project::open_with(fa, tmp.path()); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Each document is first written to a temporary file without a flush of its own, then a single
  // SyncFilesOn covers the whole batch. Flushing per document would make the cost of a first open
  // grow with the size of the book.
  EXPECT_EQ(fa->calls(testing::FaultOp::WriteFreshUnflushed), 40);
  EXPECT_EQ(fa->calls(testing::FaultOp::SyncFilesOn), 1);
  // Two folders of documents; before, every document flushed its folder.
  EXPECT_LE(fa->calls(testing::FaultOp::SyncDir), 6);
  const BinderIndex& index = loaded->store->store.index;
  for (int i = 0; i < 40; ++i) {
    const std::string rel = fmt::format("manuscript/{}/d{}.md", i % 2 ? "odd" : "even", i);
    const IndexEntry* e = at_path(index, rel);
    ASSERT_NE(e, nullptr) << rel;
    // The new id is put in a front matter block ahead of the old text, and the text itself is
    // unchanged. The id is read from the index, so file and index are shown to agree.
    EXPECT_EQ(slurp(tmp / rel), fmt::format("---\nid: {}\n---\nScene {}\n", e->id, i));
    EXPECT_FALSE(fs::exists(tmp / (rel + ".zazuv-tmp")));
  }
}

TEST(ProjectOpen, AFailedFlushOfTheBatchLeavesEveryDocumentAsItWas) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: proj1\ntitle: T\n");
  put_file(tmp / "manuscript/a.md", "A\n");
  put_file(tmp / "manuscript/b.md", "B\n");
  auto fa = std::make_shared<testing::FaultFileAccess>();
  // Only the first batch flush fails, with an I/O error. The open itself must still succeed,
  // because a document that could not be given an id on disk is no reason to refuse the book.
  fa->fail_times(testing::FaultOp::SyncFilesOn, 1, IoError::from_errno(EIO));
  std::string log;
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  log = capture_open_log([&] { loaded = project::open_with(fa, tmp.path()); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The originals may be replaced only once the flush has succeeded. Otherwise a crash could leave
  // a document whose new content never reached the disk.
  EXPECT_EQ(slurp(tmp / "manuscript/a.md"), "A\n");
  EXPECT_EQ(slurp(tmp / "manuscript/b.md"), "B\n");
  // The failed batch must also clear away its temporary files, not just leave the originals alone.
  EXPECT_FALSE(fs::exists(tmp / "manuscript/a.md.zazuv-tmp"));
  EXPECT_NE(log.find("manuscript/a.md not adopted yet"), std::string::npos) << log;
}

// Another program saves a document after the walk read it and before its
// adopted id is written: the saved file stays, and the next walk takes the
// id it holds.
TEST(ProjectOpen, NoIdIsWrittenIntoAFileSavedSinceTheWalkReadIt) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: proj1\ntitle: T\n");
  put_file(tmp / "manuscript/a.md", "A\n");
  put_file(tmp / "manuscript/b.md", "B\n");
  const std::string theirs = "---\nid: theirs01\n---\nA, as the other program saved it\n";
  auto fa = std::make_shared<testing::FaultFileAccess>();
  bool saved = false;
  // The lock is taken after the walk has read the files and before ids are written, so saving here
  // falls exactly between the two. The hook runs at each lock; the exchange on saved makes the
  // other program save only once.
  fa->before(testing::FaultOp::LockFile, [&](const fs::path&) {
    if (!std::exchange(saved, true)) put_file(tmp / "manuscript/a.md", theirs);
  });
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  const std::string log = capture_open_log([&] { loaded = project::open_with(fa, tmp.path()); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Guards the test itself: if the lock were no longer taken on this path, the hook would not run
  // and the checks below would prove nothing.
  ASSERT_TRUE(saved);
  EXPECT_EQ(slurp(tmp / "manuscript/a.md"), theirs);
  EXPECT_NE(log.find("manuscript/a.md not adopted yet"), std::string::npos) << log;
  ProjectStore& store = loaded->store->store;
  // The document's content on disk is newer than what the walk read, so the view has to be marked
  // as incomplete until a rescan.
  EXPECT_TRUE(store.view_incomplete);
  // One document changed by another program does not hold up the rest of the batch: b.md is
  // adopted in the same open.
  const std::string b_id = at_path(store.index, "manuscript/b.md")->id;
  EXPECT_EQ(slurp(tmp / "manuscript/b.md"), "---\nid: " + b_id + "\n---\nB\n");
  // The rescan reads the saved file as it is now. It already holds a valid id, so nothing needs
  // writing and the incomplete mark can go.
  ASSERT_TRUE(project::rescan(store));
  EXPECT_EQ(at_path(store.index, "manuscript/a.md")->id, "theirs01");
  EXPECT_EQ(slurp(tmp / "manuscript/a.md"), theirs);
  EXPECT_FALSE(store.view_incomplete);
}

TEST(ProjectOpen, MakesMissingFoldersAndAdoptsIdsWithWarnings) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: proj1\ntitle: T\n");
  // Front matter without an id, but with a comment. The id must be added as a line of its own,
  // since rendering the block anew could lose the comment.
  put_file(tmp / "manuscript/a.md", "---\ntitle: A\n# keep me\n---\nBody A\n");
  put_file(tmp / "manuscript/b.md", "---\nid: dup1\n---\nB\n");
  put_file(tmp / "manuscript/c.md", "---\nid: dup1\n---\nC\n");
  // The blank inside makes this id invalid, so it is treated as a document that needs a new one.
  put_file(tmp / "manuscript/d.md", "---\nid: has blank\ntitle: D\n---\nD\n");
  put_file(tmp / "manuscript/e.md", "no front matter\n");
  std::string log;
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  log = capture_open_log([&] { loaded = project::open(tmp.path()); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(fs::is_directory(tmp / "trash"));
  const BinderIndex& index = loaded->store->store.index;
  const std::string a_id = at_path(index, "manuscript/a.md")->id;
  // The id becomes the first line of the block, and the title, the comment and the body follow
  // byte for byte.
  EXPECT_EQ(slurp(tmp / "manuscript/a.md"), "---\nid: " + a_id + "\ntitle: A\n# keep me\n---\nBody A\n");
  EXPECT_NE(log.find("adopted manuscript/a.md as " + a_id), std::string::npos) << log;
  // The first path in order keeps a shared id; the other is given a new one.
  EXPECT_EQ(at_path(index, "manuscript/b.md")->id, "dup1");
  const std::string c_id = at_path(index, "manuscript/c.md")->id;
  EXPECT_NE(c_id, "dup1");
  EXPECT_EQ(slurp(tmp / "manuscript/c.md"), "---\nid: " + c_id + "\n---\nC\n");
  // An invalid id: the whole block is rendered anew.
  const std::string d_id = at_path(index, "manuscript/d.md")->id;
  EXPECT_EQ(slurp(tmp / "manuscript/d.md"), "---\nid: " + d_id + "\ntitle: D\n---\nD\n");
  const std::string e_id = at_path(index, "manuscript/e.md")->id;
  EXPECT_EQ(slurp(tmp / "manuscript/e.md"), "---\nid: " + e_id + "\n---\nno front matter\n");
  // The manuscript has no folder file: a path id, stable, nothing written.
  EXPECT_FALSE(fs::exists(tmp / "manuscript/_folder.yaml"));
  const std::string root_id = index.root;
  auto again = project::open(tmp.path());
  ASSERT_TRUE(again);
  // With no folder file to hold it, the root's id must come out the same on each open, or whatever
  // refers to the root by id would lose it.
  EXPECT_EQ(again->store->store.index.root, root_id);
  // The id given on the first open was written to the file, so the second open reads it back
  // instead of making another.
  EXPECT_EQ(at_path(again->store->store.index, "manuscript/c.md")->id, c_id);
  // Instances count up per load.
  EXPECT_NE(again->store->store.open_context.instance, loaded->store->store.open_context.instance);
}

TEST(ProjectOpen, OrdersKeepTheStoredIdsThatExistThenFileNames) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: p\n");
  // x is listed twice and z belongs to no document. Dropping the second x and z leaves x, y; what
  // is not listed then follows by file name.
  put_file(tmp / "manuscript/_folder.yaml", "id: root0001\norder: [x, y, x, z]\n");
  put_file(tmp / "manuscript/1.md", "---\nid: y\n---\n");
  put_file(tmp / "manuscript/2.md", "---\nid: x\n---\n");
  put_file(tmp / "manuscript/3.md", "---\nid: w\n---\n");
  put_file(tmp / "manuscript/Part/C.md", "---\nid: c\n---\n");
  put_file(tmp / "manuscript/Part/b.md", "---\nid: b\n---\n");
  put_file(tmp / "manuscript/Part/A.md", "---\nid: a\n---\n");
  put_file(tmp / "trash/zeta.md", "---\nid: t1\ntitle: alpha\n---\n");
  put_file(tmp / "trash/alpha.md", "---\nid: t2\ntitle: Beta\n---\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  const BinderIndex& index = loaded->store->store.index;
  const IndexEntry& root = index.entries.at("root0001");
  // Four children are x, y, w and the folder Part. Part has no folder file and so no id known
  // here, which is why only the first three are compared by id.
  EXPECT_EQ(root.children.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{root.children[0], root.children[1], root.children[2]}),
            (std::vector<std::string>{"x", "y", "w"}));
  // Set because the children differ from the stored order [x, y, x, z]; the file is left alone, as
  // the last check shows.
  EXPECT_TRUE(root.order_pending);
  // Case is ignored in the order of file names: A, b, C. Comparing bytes would put C before b.
  EXPECT_EQ(child_paths(index, *at_path(index, "manuscript/Part")),
            (std::vector<std::string>{"manuscript/Part/A.md", "manuscript/Part/b.md", "manuscript/Part/C.md"}));
  // t1 is titled "alpha" and t2 "Beta", so t1 comes first when case is ignored. By file name,
  // alpha.md (t2) would come first, and by bytes "Beta" would.
  EXPECT_EQ(index.trash, (std::vector<std::string>{"t1", "t2"}));  // by title, whatever the file names
  EXPECT_EQ(slurp(tmp / "manuscript/_folder.yaml"), "id: root0001\norder: [x, y, x, z]\n");  // never written
}

TEST(ProjectOpen, BadInputOpensWithWarningsAndLosesNoFile) {
  testing::TempDir tmp;
  const fs::path& r = tmp.path();
  // Each list is wrong in its own way: a mapping where a list belongs, a list inside a list, a tag
  // without an id, a list where a mapping belongs, a bare number. None of them may stop the book
  // from opening.
  put_file(r / "zazuv.yaml",
           "id: p1\ntitle: Odd\nlabels: {a: 1}\nstatuses:\n- draft\n- [x]\n- name: no id\nfields: [1, 2]\n"
           "plotlines: 7\ncodex_kinds:\n- id: Bad Kind\n");
  put_file(r / "manuscript/ok.md", "---\nid: ok000001\n---\nfine\n");
  put_file(r / "manuscript/broken.md", "---\ntitle: [unclosed\n---\nbody\n");
  put_file(r / "manuscript/badbody.md", "---\nid: bb000001\n---\n\xff\xfe bytes\n");
  // Carries the same id as ok.md. It must be recognised by its name and moved away, or it would
  // compete with ok.md for the id.
  put_file(r / "manuscript/Scene (Ann's conflicted copy 2024-01-02).md", "---\nid: ok000001\n---\ncopy\n");
  put_file(r / "manuscript/Scene.sync-conflict-20240102-130405-ABCDEFG.md", "copy\n");
  // Four of these names are to be passed over in silence; the last one, with blanks, "#" and a
  // non-ASCII letter, is a proper document name and must be indexed.
  for (const char* name : {"notes.txt", "~draft.md", ".hidden.md", "Scene.MD", "weird name #1 (ü).md"}) {
    put_file(r / "manuscript" / name, "x\n");
  }
  put_file(r / "manuscript/Sub/_folder.yaml", "order: [\n");
  put_file(r / "manuscript/Sub/in.md", "---\nid: in000001\n---\n");
  put_file(r / "manuscript/old.md.zazuv-tmp", "leftover");
  put_file(r / "manuscript/young.md.zazuv-tmp", "in flight");
  // Two minutes back is beyond the one-minute limit for files that may still be in use, so
  // old.md's leftover is removed while young.md's, just written, stays.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  fs::last_write_time(r / "manuscript/old.md.zazuv-tmp", old_time);
  testing::TempDir outside;
  // The file has no id on purpose. If the walk followed a link to it, it would be adopted and
  // rewritten, and the comparison with outside_before would show it.
  put_file(outside / "secret.md", "---\ntitle: Secret\n---\nnot mine\n");
  put_file(outside / "deep/more.md", "---\ntitle: More\n---\n");
  fs::create_directory_symlink(outside.path(), r / "manuscript/linked-folder");
  fs::create_symlink(outside / "secret.md", r / "manuscript/linked.md");
  // A top folder of the project can itself be a link, and is refused like one deeper down.
  fs::create_directory_symlink(outside.path(), r / "codex");
  put_file(r / "research/clip.MARKDOWN", "clip\n");
  put_file(r / "research/photo.png", "png");
  // Taken before the open, so that what the open removes can be told from what it leaves.
  const std::set<std::string> before = tree_of(r);
  const std::string outside_before = slurp(outside / "secret.md");

  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  const std::string log = capture_open_log([&] { loaded = project::open(r); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  const ProjectStore& s = loaded->store->store;
  EXPECT_TRUE(s.view_incomplete);
  EXPECT_TRUE(s.stale);
  for (const char* w : {"zazuv.yaml: a tag list is a mapping, ignored", "zazuv.yaml: a list inside a tag list was skipped",
                        "zazuv.yaml: a tag without an `id` was skipped", "zazuv.yaml: `fields` is not a mapping, ignored",
                        "skipped manuscript/broken.md for now: ", "skipped manuscript/badbody.md for now: ",
                        "body is not valid UTF-8", "manuscript/Sub: ", "; using the folder name for now",
                        "removed orphan manuscript/old.md.zazuv-tmp", "manuscript/linked-folder: a link, not followed",
                        "manuscript/linked.md: a link, not followed", "codex: a link, not followed"}) {
    EXPECT_NE(log.find(w), std::string::npos) << w << "\n" << log;
  }
  // Only the manuscript's own documents are nodes; nothing came through a link.
  std::set<std::string> paths;
  for (const auto& [id, e] : s.index.entries) paths.insert(e.path);
  EXPECT_TRUE(paths.contains("manuscript/ok.md"));
  EXPECT_TRUE(paths.contains("manuscript/weird name #1 (ü).md"));
  EXPECT_TRUE(paths.contains("manuscript/Sub/in.md"));
  // In research the ending is accepted in capitals, while Scene.MD in the manuscript is passed
  // over.
  EXPECT_TRUE(paths.contains("research/clip.MARKDOWN"));
  for (const char* gone : {"manuscript/broken.md", "manuscript/badbody.md", "manuscript/notes.txt", "manuscript/~draft.md",
                           "manuscript/Scene.MD", "manuscript/linked.md", "manuscript/linked-folder", "research/photo.png",
                           "manuscript/Scene (Ann's conflicted copy 2024-01-02).md"}) {
    EXPECT_FALSE(paths.contains(gone)) << gone;
  }
  for (const auto& p : paths) EXPECT_EQ(p.find("linked"), std::string::npos) << p;
  // Nothing lost: every file is still there but the stale temporary one.
  std::set<std::string> after = tree_of(r);
  // Checked as a subset and not for equality, since the open may add files and folders of its own,
  // such as trash and the conflicts folder.
  std::set<std::string> expected = before;
  expected.erase("manuscript/old.md.zazuv-tmp");
  // Conflict copies are taken into the conflicts folder, each with its record.
  expected.erase("manuscript/Scene (Ann's conflicted copy 2024-01-02).md");
  expected.erase("manuscript/Scene.sync-conflict-20240102-130405-ABCDEFG.md");
  for (const auto& p : expected) EXPECT_TRUE(after.contains(p)) << p;
  // Only the start of the name is checked: the copy's base name and the kind of sync program its
  // name pattern points to.
  for (const char* stored : {".zazuv/conflicts/Scene.dropbox.", ".zazuv/conflicts/Scene.syncthing."}) {
    const auto count = std::ranges::count_if(after, [&](const std::string& p) { return p.starts_with(stored); });
    EXPECT_EQ(count, 2) << stored;  // the copy and its record
  }
  EXPECT_EQ(slurp(outside / "secret.md"), outside_before);
  // A file that cannot be parsed must keep its exact bytes, so that the writer can still mend it
  // by hand.
  EXPECT_EQ(slurp(r / "manuscript/broken.md"), "---\ntitle: [unclosed\n---\nbody\n");
  EXPECT_EQ(slurp(r / "manuscript/Sub/_folder.yaml"), "order: [\n");
}

// A copy made outside the program carries the id of a document the last
// index held at another path: the document keeps it, however the paths sort.
TEST(ProjectRescan, AnOutsideCopyLosesTheIdToTheDocumentThatHeldIt) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: p\n");
  put_file(tmp / "manuscript/m.md", "---\nid: doc00001\ntitle: Original\n---\nbody\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded);
  ProjectStore& s = loaded->store->store;
  // "a copy.md" sorts before "m.md": on a first load it would take the id.
  put_file(tmp / "manuscript/a copy.md", "---\nid: doc00001\ntitle: Original\n---\nbody\n");
  // At the first open the first path in order keeps a shared id. A rescan also knows the previous
  // index, which says that doc00001 belongs to m.md, and this outweighs the order of paths.
  const std::string log = capture_open_log([&] { EXPECT_TRUE(project::rescan(s)); });
  EXPECT_EQ(s.index.entries.at("doc00001").path, "manuscript/m.md");
  const IndexEntry* copy = at_path(s.index, "manuscript/a copy.md");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->id, "doc00001");
  // Only the id line is replaced; the title and the body of the copy stay as they were.
  EXPECT_EQ(slurp(tmp / "manuscript/a copy.md"), "---\nid: " + copy->id + "\ntitle: Original\n---\nbody\n");
  EXPECT_EQ(slurp(tmp / "manuscript/m.md"), "---\nid: doc00001\ntitle: Original\n---\nbody\n");
  EXPECT_NE(log.find("adopted manuscript/a copy.md as " + copy->id), std::string::npos) << log;
}

// In a OneDrive folder a device-suffix copy is known only by the file beside
// it; the copy is moved away before the walk, which then finds the folder as
// it is now: no trace of the copy, no file it fails to read.
TEST(ProjectOpen, AOneDriveCopyMovedAtOpenLeavesNoTraceInTheWalk) {
  testing::TempDir tmp;
  const fs::path r = tmp / "OneDrive" / "Book";
  put_file(r / "zazuv.yaml", "format: 1\nid: pone0001\ntitle: Book\nlang: en\n");
  put_file(r / "manuscript/Part/Scene.md", "---\nid: dsc00001\n---\nmine\n");
  put_file(r / "manuscript/Part/Scene-LAPTOP1.md", "---\nid: dsc00001\n---\ntheirs\n");
  put_file(r / "manuscript/Part/Other.md", "---\nid: dot00001\n---\nother\n");
  const char* was = std::getenv("OneDrive");
  // Copied into a string at once, because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("OneDrive", (tmp / "OneDrive").c_str(), 1);
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  const std::string log = capture_open_log([&] { loaded = project::open(r); });
  // Restored before the first assertion that can leave the test; otherwise a failure here would
  // pass the changed environment on to the tests that run after it in this process.
  if (saved) ::setenv("OneDrive", saved->c_str(), 1);
  else ::unsetenv("OneDrive");
  ASSERT_TRUE(loaded) << loaded.error().message();
  const ProjectStore& s = loaded->store->store;
  EXPECT_FALSE(fs::exists(r / "manuscript/Part/Scene-LAPTOP1.md"));
  EXPECT_NE(log.find("sync conflict copy manuscript/Part/Scene-LAPTOP1.md moved to"), std::string::npos) << log;
  // A walk over a listing taken before the move would try to read the moved copy and log it as
  // skipped, and the view would then count as incomplete.
  EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
  EXPECT_FALSE(s.view_incomplete);
  std::set<std::string> paths;
  for (const auto& [id, e] : s.index.entries) paths.insert(e.path);
  EXPECT_TRUE(paths.contains("manuscript/Part/Scene.md"));
  EXPECT_TRUE(paths.contains("manuscript/Part/Other.md"));
  EXPECT_FALSE(paths.contains("manuscript/Part/Scene-LAPTOP1.md"));
}

// Every folder the program writes in, its own among them, loses the
// temporary files of writes that never finished; one written in the last
// minute may be another process's write in flight and stays.
TEST(ProjectOpen, SweepsOldTemporaryFilesFromEveryFolderItWritesInAndKeepsYoungOnes) {
  testing::TempDir tmp;
  const fs::path r = tmp / "Book";
  put_file(r / "zazuv.yaml", "format: 1\nid: pswp0001\ntitle: Book\nlang: en\n");
  put_file(r / "manuscript/a.md", "---\nid: dsw00001\n---\nA\n");
  // A copy taken in by the same open leaves the listings it was in usable.
  put_file(r / "_assets/map.sync-conflict-20240102-130405-ABCDEFG.png", "theirs");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  // The empty name is the project root. The others are content folders and the program's own
  // folders, some nested, so the sweep has to go deeper than the first level.
  const std::vector<std::string> folders = {"",           "manuscript",   "_assets", "templates", "codex/boards",
                                            ".zazuv",     ".zazuv/stats", ".zazuv/ai/scenes"};
  for (const std::string& f : folders) {
    const std::string prefix = f.empty() ? "" : f + "/";
    put_file(r / (prefix + "old.bin.0123456789abcdef.zazuv-tmp"), "leftover");
    // Set after the write, since writing the file sets its time to now.
    fs::last_write_time(r / (prefix + "old.bin.0123456789abcdef.zazuv-tmp"), old_time);
    put_file(r / (prefix + "young.bin.fedcba9876543210.zazuv-tmp"), "in flight");
  }
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  const std::string log = capture_open_log([&] { loaded = project::open(r); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  for (const std::string& f : folders) {
    const std::string prefix = f.empty() ? "" : f + "/";
    const std::string old_rel = prefix + "old.bin.0123456789abcdef.zazuv-tmp";
    EXPECT_FALSE(fs::exists(r / old_rel)) << old_rel;
    EXPECT_TRUE(fs::exists(r / (prefix + "young.bin.fedcba9876543210.zazuv-tmp"))) << f;
    // The words before the path and the line break after it pin the whole path, so a line about a
    // subfolder's file cannot pass for the one about the root's.
    EXPECT_NE(log.find("removed orphan " + old_rel + "\n"), std::string::npos) << old_rel << "\n" << log;
  }
  EXPECT_EQ(log.find("not removed"), std::string::npos) << log;
  EXPECT_NE(log.find("sync conflict copy _assets/map.sync-conflict-20240102-130405-ABCDEFG.png moved to"),
            std::string::npos)
      << log;
}

// A new folder is built under a temporary name and then moved to its own;
// one a crash left behind, with what the writer then put in it, is moved to
// a free name so that the binder and the history take it in. A young one
// may be another process's create in progress: it stays, and no reader
// takes it for a folder of the book.
TEST(ProjectOpen, MovesAnUnfinishedNewFolderToAFreeNameWithWhatWasPutInIt) {
  testing::TempDir tmp;
  const fs::path r = tmp / "Book";
  put_file(r / "zazuv.yaml", "format: 1\nid: pfld0001\ntitle: Book\nlang: en\n");
  // Takes the name "Chapter", which the unfinished folder also wants; the free name it gets is
  // therefore "Chapter-2".
  put_file(r / "manuscript/Chapter/_folder.yaml", "id: fch00001\ntitle: Chapter\norder: []\n");
  const std::string left = "manuscript/Chapter.fnw00001.zazuv-tmp";
  put_file(r / (left + "/_folder.yaml"), "id: fnw00001\ntitle: Chapter\norder: []\n");
  put_file(r / (left + "/Scene.md"), "---\nid: dnw00001\ntitle: Scene\n---\nwritten into it\n");
  // The folder's own time is set, and only after its files are in place, because adding an entry
  // to a folder renews its time.
  fs::last_write_time(r / left, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  const std::string young = "manuscript/Part.fyg00001.zazuv-tmp";
  put_file(r / (young + "/_folder.yaml"), "id: fyg00001\ntitle: Part\norder: []\n");
  put_file(r / (young + "/Inside.md"), "---\nid: dyg00001\n---\n");
  Result<LoadedProject> loaded = fail(CoreError::NoProject());
  const std::string log = capture_open_log([&] { loaded = project::open(r); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_NE(log.find("unfinished new folder " + left + " moved to manuscript/Chapter-2\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(r / left));
  EXPECT_EQ(slurp(r / "manuscript/Chapter-2/Scene.md"), "---\nid: dnw00001\ntitle: Scene\n---\nwritten into it\n");
  const BinderIndex& index = loaded->store->store.index;
  const IndexEntry* folder = at_path(index, "manuscript/Chapter-2");
  ASSERT_NE(folder, nullptr);
  // The id comes from the _folder.yaml inside, so the folder keeps its identity although its name
  // on disk is a different one.
  EXPECT_EQ(folder->id, "fnw00001");
  EXPECT_EQ(child_paths(index, *folder), std::vector<std::string>{"manuscript/Chapter-2/Scene.md"});
  EXPECT_TRUE(fs::exists(r / (young + "/Inside.md")));
  for (const auto& [id, e] : index.entries) EXPECT_EQ(e.path.find(".zazuv-tmp"), std::string::npos) << e.path;
  // The document inside the young folder is left on disk but must not be indexed, as its path will
  // change when the other process finishes.
  EXPECT_EQ(index.entries.count("dyg00001"), 0u);
}

TEST(ProjectRescan, KeepsTheLastGoodVersionAndFailsWithoutTheManuscript) {
  testing::TempDir tmp;
  put_file(tmp / "zazuv.yaml", "id: p\n");
  put_file(tmp / "manuscript/a.md", "---\nid: a0000001\ntitle: Good\n---\nbody\n");
  auto loaded = project::open(tmp.path());
  ASSERT_TRUE(loaded);
  ProjectStore& s = loaded->store->store;
  EXPECT_FALSE(s.stale);
  // The broken text holds no id, so the last good version can be found only by the path the index
  // had for it.
  put_file(tmp / "manuscript/a.md", "---\ntitle: [broken\n---\nnew body\n");
  std::string log = capture_open_log([&] { EXPECT_TRUE(project::rescan(s)); });
  EXPECT_NE(log.find("manuscript/a.md: "), std::string::npos);
  EXPECT_NE(log.find("; keeping the last good version"), std::string::npos);
  const IndexEntry& a = s.index.entries.at("a0000001");
  EXPECT_EQ(*a.doc()->front.title, "Good");
  EXPECT_EQ(a.doc()->body, "body\n");
  // The entry is kept but no longer matches the disk, so both flags must be set; otherwise the old
  // text would pass for the current one.
  EXPECT_TRUE(s.stale && s.view_incomplete);
  EXPECT_EQ(s.index_generation, 1u);

  // A missing manuscript must count as a failed rescan and not as an empty book, which would drop
  // every document from the index. The old entries and the generation number stay as they were.
  fs::rename(tmp / "manuscript", tmp / "moved");
  log = capture_open_log([&] { EXPECT_FALSE(project::rescan(s)); });
  EXPECT_NE(log.find("rescan failed, keeping the current view: not found: manuscript/"), std::string::npos) << log;
  EXPECT_TRUE(s.index.entries.contains("a0000001"));
  EXPECT_EQ(s.index_generation, 1u);
}

TEST(ProjectStats, RowsGoToTheDeviceFileWhichIsMovedAsideWhenFull) {
  testing::TempDir tmp;
  auto loaded = project::create(tmp / "b", "Book");
  ASSERT_TRUE(loaded);
  // Takes the loaded project over by move, so from here on only open may be used.
  OpenProject open = project::make_open_project(std::move(*loaded));
  ProjectStore& s = open.store->store;
  const stats::StatsRow row{*stats::parse_rfc3339("2025-03-09T14:05:00+01:00"), "d1", 5, 1};
  // The result is false in all the calls of this test, whether the row is written or dropped, so
  // the file and the log are what tell the two apart.
  EXPECT_FALSE(project::append_stats(s, {row}));  // no device yet: dropped
  project::set_device_id(*open.handle, "desk-ab1c");
  EXPECT_EQ(*open.handle->history.device, "desk-ab1c");
  EXPECT_FALSE(project::append_stats(s, {row}));
  const fs::path csv = tmp / "b/.zazuv/stats/desk-ab1c.csv";
  EXPECT_EQ(slurp(csv), "ts,doc_id,delta_chars,delta_words\n2025-03-09T14:05:00+01:00,d1,5,1\n");
  // 262144 bytes is 256 KiB, the size at which the file counts as full. The next append moves it
  // aside and begins a new file with the header line.
  put_file(csv, std::string(262144, 'x'));
  EXPECT_FALSE(project::append_stats(s, {row}));
  EXPECT_EQ(slurp(csv), "ts,doc_id,delta_chars,delta_words\n2025-03-09T14:05:00+01:00,d1,5,1\n");
  int parts = 0;
  // Adds one for each file other than the current one; exactly one means that the full file was
  // renamed and not deleted.
  for (const auto& e : fs::directory_iterator(tmp / "b/.zazuv/stats")) parts += e.path().filename().string() != "desk-ab1c.csv";
  EXPECT_EQ(parts, 1);
  // Without zazuv.yaml the folder no longer counts as the project, so rows must not be written
  // into it. The log tells how many were lost: two here.
  fs::remove(tmp / "b/zazuv.yaml");
  std::string log = capture_open_log([&] { EXPECT_FALSE(project::append_stats(s, {row, row})); });
  EXPECT_NE(log.find("2 stats rows not written: the project folder is gone"), std::string::npos);
}

TEST(ProjectLock, WaitersAreCountedWhileWaiting) {
  testing::TempDir tmp;
  auto loaded = project::create(tmp / "b", "Book");
  ASSERT_TRUE(loaded);
  HandlePtr handle = loaded->handle;
  std::atomic<bool> got{false};
  // Declared outside the block so that it can be joined after held is released; joining while the
  // lock is held would wait for ever.
  std::thread waiter;
  {
    StoreGuard held = project::lock_store(*handle);
    // The holder got the lock at once and is not counted; only threads that have to wait are.
    EXPECT_EQ(handle->waiters.load(), 0u);
    waiter = std::thread([&] {
      StoreGuard g = project::lock_store(*handle);
      got = true;
    });
    while (handle->waiters.load() == 0) std::this_thread::yield();
    // The loop above ends only when the thread has been counted, so the count must rise before it
    // blocks on the lock. With one thread waiting it stays at 1 while held lives.
    EXPECT_EQ(handle->waiters.load(), 1u);
    EXPECT_FALSE(got.load());
  }
  waiter.join();
  EXPECT_TRUE(got.load());
  // The count goes down again when the wait is over, or a later reader of it would believe that
  // someone is still waiting.
  EXPECT_EQ(handle->waiters.load(), 0u);
}

TEST(ReconcileNames, WhatIsSkipped) {
  // One name for each rule: a leading dot, a leading tilde, the folder file, a foreign ending, an
  // ending in capitals, and two forms of sync conflict copy.
  for (const char* name : {".hidden.md", "~x.md", "_folder.yaml", "notes.txt", "Scene.MD", "Scene (conflicted copy).md",
                           "a.sync-conflict-20240102-130405.md"}) {
    EXPECT_TRUE(reconcile::is_skipped_name(name, false)) << name;
  }
  EXPECT_FALSE(reconcile::is_skipped_name("Scene.md", false));
  // The flag says that the name is a folder's, which needs no document ending; the rules for tilde
  // and temporary names hold for folders too, as the next two checks show.
  EXPECT_FALSE(reconcile::is_skipped_name("Part One", true));
  EXPECT_TRUE(reconcile::is_skipped_name("~old", true));
  EXPECT_TRUE(reconcile::is_skipped_name("Part.3f09c1d2.zazuv-tmp", true));
  // Compared byte by byte, "a b.md" would come first, as a blank sorts before both "." and "/".
  // The order key puts the shorter name "a", and what lies in a folder "a", ahead of "a b".
  EXPECT_TRUE(reconcile::order_key_less("manuscript/a.md", "manuscript/a b.md"));
  EXPECT_TRUE(reconcile::order_key_less("manuscript/a/z.md", "manuscript/a b.md"));
}

}  // namespace
}  // namespace zazuv
