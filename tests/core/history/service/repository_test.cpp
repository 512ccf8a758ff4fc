// The repository as the git command line sees it.

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <git2.h>
#include <gtest/gtest.h>

#include "base/ascii_label.hpp"
#include "core/history/repo/repo_setup.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/queries.hpp"
#include "core/history/service/history_fixture.hpp"
#include "support/fault_file_access.hpp"
#include "support/few_files.hpp"
#include "support/small_disk.hpp"

namespace zazuv {
namespace {

using testing::HistoryProject;
using testing::FewFiles;
using testing::put_file;
using testing::slurp;
using testing::tree_staged_afresh;

TEST(HistoryRepository, NewProjectGetsItsOwnRepositoryOnMain) {
  HistoryProject p;
  EXPECT_TRUE(std::filesystem::is_directory(p.root() / ".git"));
  EXPECT_EQ(p.git_out("symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_EQ(slurp(p.root() / ".git/info/attributes"), "* -text\n");
  // The exclude file is compared as a whole, so a new pattern or another order of the patterns has
  // to be carried over here.
  const std::string exclude = slurp(p.root() / ".git/info/exclude");
  EXPECT_EQ(exclude,
            ".zazuv/local/\n.zazuv/cache/\n.zazuv/conflicts/\n.zazuv/recovery/\n.zazuv/ai/\n*.zazuv-tmp\n"
            "*.sync-conflict-*\n*conflicted copy*\n");
  EXPECT_EQ(exclude.size(), 122u);
  // Reading with --local looks at the repository's own file alone, so a setting of the user
  // running the tests cannot stand in for one that was not written.
  EXPECT_EQ(p.git_out("config --local core.autocrlf"), "false\n");
  EXPECT_EQ(p.git_out("config --local core.quotePath"), "false\n");
  EXPECT_EQ(p.git_out("config --local core.precomposeUnicode"), "true\n");
  auto status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->location, HistoryLocation::project);
  EXPECT_FALSE(status->last);
}

TEST(HistoryRepository, CheckpointWritesExactMessageAndTrailers) {
  HistoryProject p;
  // The double blank shows two treatments of one name: the trailer and the returned version fold
  // it to "desk top", while the author's address further down keeps "desk  top" as it was set.
  history::set_device(p.handle(), "desk  top");
  const std::string id = p.add_doc("One", "Three small words.\n");
  const auto made = p.checkpoint(CheckpointReason::manual);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->kind, VersionKind::checkpoint);
  EXPECT_EQ(made->reason, CheckpointReason::manual);
  EXPECT_EQ(made->counts.words, 3u);
  // The first version has nothing before it, so its delta equals the full count of 3 words.
  EXPECT_EQ(made->delta.words, 3);
  EXPECT_EQ(made->device, "desk top");
  EXPECT_EQ(made->id, p.git_out("rev-parse HEAD").substr(0, 40));
  // The message ends with one line end and git log adds another, hence the two at the end.
  EXPECT_EQ(p.git_out("log -1 --format=%B"),
            "Checkpoint (manual)\n\nZazuv-Kind: checkpoint\nZazuv-Reason: manual\nZazuv-Device: desk top\n"
            "Zazuv-Words: 3\nZazuv-Chars: " + std::to_string(made->counts.chars) + "\n\n");
  // Git's own trailer parser reads the block here, which would fail if a blank line or a stray
  // line had crept into the last paragraph.
  const std::string trailers = p.git_out("log -1 --format=%B | git interpret-trailers --parse");
  EXPECT_NE(trailers.find("Zazuv-Kind: checkpoint\n"), std::string::npos) << trailers;
  EXPECT_NE(trailers.find("Zazuv-Words: 3\n"), std::string::npos) << trailers;
  EXPECT_EQ(p.git_out("log -1 --format=%an%n%ae"), "zazuv\ndesk  top@zazuv.invalid\n");
  EXPECT_NE(p.git_out("ls-tree -r --name-only HEAD").find(p.path_of(id)), std::string::npos);
  EXPECT_EQ(p.git("fsck --full").status, 0);
}

TEST(HistoryRepository, NothingChangedMakesNoCommit) {
  HistoryProject p;
  p.add_doc("One", "Text.\n");
  ASSERT_TRUE(p.checkpoint());
  int events = 0;
  // The sink is put in place after the first checkpoint, so that one's event is not counted. It
  // adds 1 for a Committed event and 0 for another kind.
  p.handle().sink = std::make_shared<const std::function<void(const ProjectEvent&)>>(
      [&](const ProjectEvent& e) { events += e.kind == ProjectEvent::Kind::Committed; });
  EXPECT_FALSE(p.checkpoint());
  EXPECT_EQ(events, 0);
  EXPECT_EQ(p.git_out("rev-list --count HEAD"), "1\n");
}

TEST(HistoryRepository, CommittedEventNamesTheChangedDocuments) {
  HistoryProject p;
  const std::string a = p.add_doc("A", "Alpha.\n");
  const std::string b = p.add_doc("B", "Beta.\n");
  ASSERT_TRUE(p.checkpoint());
  std::vector<std::string> docs;
  // The list is replaced on each Committed event, so what remains is from the second checkpoint,
  // where one of the two documents changed.
  p.handle().sink = std::make_shared<const std::function<void(const ProjectEvent&)>>([&](const ProjectEvent& e) {
    if (const auto* c = std::get_if<Committed>(&e.payload)) docs = c->docs;
  });
  p.write(b, "Beta changed.\n");
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(docs, std::vector<std::string>{b});
}

TEST(HistoryRepository, CommittedDocumentsAgreeWithAPlainComparisonOfBothTrees) {
  // Documents edited, moved, removed, added and sharing an id across
  // folders, one step a checkpoint: the documents named must be those a
  // plain comparison of the full lists of both trees finds, in its order,
  // and the count of changed paths that of the library's comparison of the
  // whole trees with renames paired.
  HistoryProject p;
  std::vector<std::string> named;
  p.handle().sink = std::make_shared<const std::function<void(const ProjectEvent&)>>([&](const ProjectEvent& e) {
    if (const auto* c = std::get_if<Committed>(&e.payload)) named = c->docs;
  });
  const std::filesystem::path notes = p.root() / "notes";
  // The id is written into the front matter, so a step can give two files the same id or move an
  // id to another path without going through the store.
  auto doc = [&](const std::filesystem::path& rel, std::string_view id, std::string_view body) {
    put_file(notes / rel, "---\nid: " + std::string(id) + "\n---\n" + std::string(body) + "\n");
  };
  // Lists every document of HEAD's tree with its id, path and blob. The command line is asked for
  // the tree before the history lock is taken, and the lock is then held for as long as the
  // repository handle is in use.
  auto tree_list = [&]() {
    std::string tree = p.git_out("rev-parse HEAD^{tree}");
    if (!tree.empty()) tree.pop_back();
    std::unique_lock lock = history::lock_history(p.handle());
    auto git = history::require_history(p.handle());
    std::vector<history::TreeDoc> docs;
    EXPECT_TRUE(git && history::index_tree_docs(**git, tree, "", docs));
    return docs;
  };
  // Compares the trees of HEAD~1 and HEAD without the program's own code. Finding similar files
  // has to come before the count, because it joins a removal and an addition into one entry:
  // moving b/c/w.md to a/w.md counts as 1, not 2.
  auto whole_comparison = [&]() -> std::size_t {
    std::unique_lock lock = history::lock_history(p.handle());
    auto git = history::require_history(p.handle());
    if (!git) return 0;
    git_repository* repo = (*git)->repo.get();
    git_object* was = nullptr;
    git_object* now = nullptr;
    git_diff* diff = nullptr;
    git_diff_find_options find{};
    EXPECT_EQ(git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION), 0);
    find.flags = GIT_DIFF_FIND_RENAMES;
    EXPECT_EQ(git_revparse_single(&was, repo, "HEAD~1^{tree}"), 0);
    EXPECT_EQ(git_revparse_single(&now, repo, "HEAD^{tree}"), 0);
    EXPECT_EQ(git_diff_tree_to_tree(&diff, repo, reinterpret_cast<git_tree*>(was), reinterpret_cast<git_tree*>(now),
                                    nullptr),
              0);
    EXPECT_EQ(git_diff_find_similar(diff, &find), 0);
    const std::size_t n = git_diff_num_deltas(diff);
    git_diff_free(diff);
    git_object_free(was);
    git_object_free(now);
    return n;
  };
  // For an id held twice, the first document of the earlier list is the one compared against. A
  // second holder therefore differs by its path and is named even when it did not change. An id in
  // none of the later documents follows at the end, in the order of the map, that is sorted by id.
  auto plain = [](const std::vector<history::TreeDoc>& before, const std::vector<history::TreeDoc>& after) {
    std::map<std::string, const history::TreeDoc*> first;
    for (const auto& d : before) first.try_emplace(d.id, &d);
    std::set<std::string> now;
    std::vector<std::string> out;
    for (const auto& d : after) {
      now.insert(d.id);
      auto it = first.find(d.id);
      if (it == first.end() || it->second->path != d.path || it->second->blob != d.blob) out.push_back(d.id);
    }
    for (const auto& [id, d] : first) {
      if (!now.contains(id)) out.push_back(id);
    }
    return out;
  };
  // One step is one checkpoint, and a step builds on the folder the earlier ones left, so their
  // order matters: removing a/x.md leaves b/dup.md as the sole holder of "one", and the last step
  // needs both files of the one before.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"start",
       [&] {
         doc("a/x.md", "one", "x");
         doc("a/y.md", "two", "y");
         doc("b/z.md", "three", "z");
         doc("b/c/w.md", "four", "w");
         doc("b/dup.md", "one", "a second one");
         doc("e/f/g/deep.md", "five", "deep");
       }},
      {"an edit deep down", [&] { doc("e/f/g/deep.md", "five", "deeper"); }},
      {"a move between folders", [&] { std::filesystem::rename(notes / "b/c/w.md", notes / "a/w.md"); }},
      {"the first of a shared id removed", [&] { std::filesystem::remove(notes / "a/x.md"); }},
      {"a new file taking an id held elsewhere", [&] { doc("c/again.md", "two", "another two"); }},
      {"a folder removed", [&] { std::filesystem::remove_all(notes / "b"); }},
      {"new folders and an edit", [&] {
         doc("d/new.md", "six", "six");
         doc("d/e/newer.md", "seven", "seven");
         doc("a/y.md", "two", "y changed");
       }},
      {"two files swap ids", [&] {
         // Both paths stay while the ids trade places. Looked up by id, "seven" was at
         // d/e/newer.md and is now at d/new.md, so both documents count as changed.
         doc("d/new.md", "seven", "six");
         doc("d/e/newer.md", "six", "seven");
       }},
  };
  // A version must exist before the first step, since the comparison asks for HEAD~1.
  ASSERT_TRUE(p.checkpoint());
  std::vector<history::TreeDoc> before = tree_list();
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    named.clear();
    const std::optional<Version> made = p.checkpoint();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->files, whole_comparison());
    const std::vector<history::TreeDoc> after = tree_list();
    EXPECT_EQ(named, plain(before, after));
    // Two empty lists would agree as well, so the step must also name something.
    EXPECT_FALSE(named.empty());
    before = after;
  }
}

TEST(HistoryRepository, LargeFilesAndExcludedFoldersStayOut) {
  HistoryProject p;
  // The limit is 20 × 1024 × 1024 = 20,971,520 bytes and still counts as inside: a file of exactly
  // that size is kept, one byte more is not.
  put_file(p.root() / "research/exact.bin", std::string(20'971'520, 'a'));
  put_file(p.root() / "research/over.bin", std::string(20'971'521, 'b'));
  put_file(p.root() / ".zazuv/cache/index.bin", "cache");
  put_file(p.root() / ".zazuv/local/state", "local");
  put_file(p.root() / "manuscript/draft.md.zazuv-tmp", "half");
  put_file(p.root() / "notes.sync-conflict-20240101-1.md", "copy");
  std::string warned;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(p.checkpoint());
  warned = ::testing::internal::GetCapturedStderr();
  const std::string files = p.git_out("ls-tree -r --name-only HEAD");
  EXPECT_NE(files.find("research/exact.bin\n"), std::string::npos);
  EXPECT_EQ(files.find("over.bin"), std::string::npos);
  EXPECT_EQ(files.find(".zazuv/cache"), std::string::npos);
  EXPECT_EQ(files.find(".zazuv/local"), std::string::npos);
  EXPECT_EQ(files.find("zazuv-tmp"), std::string::npos);
  EXPECT_EQ(files.find("sync-conflict"), std::string::npos);
  EXPECT_NE(warned.find("research/over.bin is over 20 MB: not kept in history"), std::string::npos) << warned;
  // Once kept, then grown past the limit: out of the next version, warned once.
  put_file(p.root() / "research/exact.bin", std::string(20'971'521, 'a'));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(p.checkpoint());
  warned = ::testing::internal::GetCapturedStderr();
  // That history already held the file makes no difference: once over the limit it leaves the next
  // version. The warning for over.bin, given at the first checkpoint, must not come again.
  EXPECT_EQ(p.git_out("ls-tree -r --name-only HEAD").find("exact.bin"), std::string::npos);
  EXPECT_EQ(warned.find("over.bin"), std::string::npos) << warned;
}

// A new file whose name is not UTF-8 stays out of history with a warning,
// once, and the checkpoints around it go on taking everything else; a file
// of such a name that history holds already is kept up to date.
TEST(HistoryRepository, NewFilesWhoseNamesAreNotUtf8StayOutAndStopNoCheckpoint) {
  for (bool watched : {false, true}) {
    HistoryProject p;
    if (watched) p.watch();
    SCOPED_TRACE(watched ? "with a watcher" : "without a watcher");
    // The byte e9 is "é" in Latin-1 but needs following bytes in UTF-8, and fe does not occur in
    // UTF-8 at all. The second one sits in a folder name, so the file below it has a plain name
    // and is still left out.
    put_file(p.root() / "research/caf\xe9.txt", "latin-1 name\n");
    put_file(p.root() / "research/dir\xfe/inner.txt", "below an odd folder\n");
    put_file(p.root() / "research/ok.txt", "kept\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.checkpoint());
    std::string warned = ::testing::internal::GetCapturedStderr();
    // With -z the names come out as raw bytes, so a search for part of an odd name cannot miss it
    // because of quoting.
    std::string files = p.git_out("ls-tree -r --name-only -z HEAD");
    EXPECT_NE(files.find("research/ok.txt"), std::string::npos);
    EXPECT_EQ(files.find("caf"), std::string::npos);
    EXPECT_EQ(files.find("inner.txt"), std::string::npos);
    // The bad byte is shown as the replacement character, ef bf bd in UTF-8, so the warning is
    // itself valid text.
    EXPECT_NE(warned.find("research/caf\xef\xbf\xbd.txt has a name that is not UTF-8: not kept in history"),
              std::string::npos)
        << warned;
    EXPECT_NE(warned.find("research/dir\xef\xbf\xbd/inner.txt has a name"), std::string::npos) << warned;

    put_file(p.root() / "research/ok.txt", "kept, then changed\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.checkpoint());
    warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.git_out("show HEAD:research/ok.txt"), "kept, then changed\n");
    EXPECT_EQ(warned.find("not UTF-8"), std::string::npos) << warned;

    // Taken in by hand, then changed and removed: the next versions follow.
    ASSERT_EQ(p.git("add -A").status, 0);
    ASSERT_EQ(p.git("-c user.name=x -c user.email=x@x commit -q -m 'by hand' -m 'Zazuv-Kind: Snapshot'").status, 0);
    put_file(p.root() / "research/caf\xe9.txt", "changed\n");
    std::filesystem::remove_all(p.root() / "research/dir\xfe");
    ASSERT_TRUE(p.checkpoint());
    files = p.git_out("ls-tree -r --name-only -z HEAD");
    EXPECT_NE(files.find("research/caf\xe9.txt"), std::string::npos);
    EXPECT_EQ(files.find("inner.txt"), std::string::npos);
    EXPECT_EQ(p.git_out("cat-file -p HEAD:research/caf\xe9.txt"), "changed\n");
  }
}

TEST(HistoryRepository, UserGitSettingsDoNotReachTheHistory) {
  testing::TempDir home;
  // Each setting would upset one check below if it got through: the branch would be "trunk", the
  // ignore file would hide the document, and autocrlf would turn its line ends into plain ones.
  put_file(home / ".gitconfig", "[init]\n\tdefaultBranch = trunk\n[core]\n\texcludesFile = " +
                                    (home / "ignore").string() + "\n\tautocrlf = true\n");
  put_file(home / "ignore", "*.md\n");
  const char* old_home = std::getenv("HOME");
  // Copied into a string, because the pointer getenv gave need not stay valid once setenv changes
  // the variable.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  HistoryProject p;
  const std::string id = p.add_doc("One", "Line one\r\nline two\r\n");
  ASSERT_TRUE(p.checkpoint());
  // The old home is put back before git is run from the command line, so the checks read the
  // repository without the test's settings.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(p.git_out("symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_NE(p.git_out("ls-tree -r --name-only HEAD").find(p.path_of(id)), std::string::npos);
  // Stored byte for byte: the line ends stay as written.
  EXPECT_NE(p.git_out("show HEAD:" + p.path_of(id)).find("Line one\r\n"), std::string::npos);
}

TEST(HistoryRepository, HistoryIsLinearAcrossManyVersions) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "a\n");
  for (int i = 0; i < 4; ++i) {
    // The text grows from 2 to 5 letters over the four rounds. No two versions are alike, so no
    // checkpoint finds nothing to keep.
    p.write(id, std::string(static_cast<std::size_t>(i + 2), 'x') + "\n");
    ASSERT_TRUE(p.checkpoint());
  }
  EXPECT_EQ(p.git_out("rev-list --count HEAD"), "4\n");
  // This lists the commits with two parents or more. None may appear.
  EXPECT_EQ(p.git_out("rev-list --min-parents=2 HEAD"), "");
  EXPECT_EQ(p.git("fsck --full --strict").status, 0);
}

// Each test of outside changes runs as a project without a watcher (every
// checkpoint compares the whole folder) and with one (after the first, a
// checkpoint looks only where the watcher saw changes).
constexpr bool kWatched[] = {false, true};

TEST(HistoryRepository, SameSizeRewritesRightAfterACheckpointAreAllKept) {
  // Each rewrite lands within moments of the index being written, with the
  // size unchanged: only the content can tell the versions apart.
  for (const bool watched : kWatched) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    HistoryProject p;
    if (watched) p.watch();
    put_file(p.root() / "research/a.txt", "0000\n");
    put_file(p.root() / "research/b.txt", "0000\n");
    ASSERT_TRUE(p.checkpoint());
    for (int i = 1; i <= 6; ++i) {
      // Round 1 writes "1111" and a line end, 5 bytes like the "0000" before it. An index that
      // trusted size and time could take the file for unchanged.
      const std::string text = std::string(4, static_cast<char>('0' + i)) + "\n";
      put_file(p.root() / "research/a.txt", text);
      // The second file follows in even rounds only: after round 3 the first holds "3333" and the
      // second still "2222". A file left alone must keep its last content while its neighbour
      // changes.
      if (i % 2 == 0) put_file(p.root() / "research/b.txt", text);
      ASSERT_TRUE(p.checkpoint()) << i;
      EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), text) << i;
      EXPECT_EQ(p.git_out("show HEAD:research/b.txt"), slurp(p.root() / "research/b.txt")) << i;
    }
    // An empty status shows that the index agrees with the folder as well, not just the last
    // commit.
    EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all -- research"), "");
  }
}

TEST(HistoryRepository, AFileAnotherProgramMovesWhileTheFolderIsStagedIsStagedWhereItIsThen) {
  // Another program moves the file out of the project, or back in, after the
  // comparison listed it and just before it is staged (the staging's look at
  // its size is where the move is played).
  struct Case {
    const char* name;
    bool tracked;          // the last version holds the file
    bool there_when_listed;
    bool there_when_staged;
  };
  // The two flags say where the file is at two moments, when the comparison lists the folder and
  // when the file is staged. The version must follow the second: a file that went is absent even
  // if an earlier version held it, and one that came back is there with its new text.
  const Case cases[] = {
      {"a new file that went", false, true, false},
      {"a changed file that went", true, true, false},
      {"a file that came back", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryProject p;
    const std::filesystem::path file = p.root() / "research/moved.txt";
    const std::filesystem::path away = p.dir / "away.txt";
    put_file(p.root() / "research/kept.txt", "kept\n");
    if (c.tracked) put_file(file, "before\n");
    ASSERT_TRUE(p.checkpoint());
    put_file(c.there_when_listed ? file : away, "after, longer\n");
    if (!c.there_when_listed) std::filesystem::remove(file);
    // This file changes as well, so there is something to commit even where the moved file leaves
    // no trace, as with a new one that went again.
    put_file(p.root() / "research/kept.txt", "kept again\n");
    auto fs = std::make_shared<testing::FaultFileAccess>();
    // The hook runs before each look at an entry, and the flag kept inside the lambda lets the
    // move happen at the first look at this one path. A second rename would fail, because its
    // source is gone by then.
    fs->before(testing::FaultOp::EntryInfo, [&, moved = false](const std::filesystem::path& at) mutable {
      if (moved || at != file) return;
      moved = true;
      if (c.there_when_staged) {
        std::filesystem::rename(away, file);
      } else {
        std::filesystem::rename(file, away);
      }
    });
    {
      // The file access is swapped under the history lock, and the block ends before the
      // checkpoint so that the lock is free again.
      std::unique_lock lock = history::lock_history(p.handle());
      history::require_history(p.handle()).value()->fs = fs;
    }
    auto made = history::make_checkpoint(p.handle(), CheckpointReason::manual);
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(*made);
    EXPECT_EQ(p.git_out("show HEAD:research/kept.txt"), "kept again\n");
    const testing::GitRun held = p.git("show HEAD:research/moved.txt");
    if (c.there_when_staged) {
      EXPECT_EQ(held.status, 0) << held.out;
      EXPECT_EQ(held.out, "after, longer\n");
    } else {
      EXPECT_NE(held.status, 0) << held.out;
    }
    EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all -- research"), "");
  }
}

TEST(HistoryRepository, OneCheckpointTakesEveryKindOfOutsideChange) {
  // Another program adds, rewrites, deletes, renames, makes executable and
  // turns a file into a folder between two checkpoints, and moves folders
  // in and out; one rewrite keeps its size and gets its old modification
  // time back, so only its change time and content differ. Both ways end
  // with the same tree, and with the index git itself finds in line.
  std::string trees[2];
  // Indexed by the flag itself, 0 without a watcher and 1 with one, so that both rounds can be
  // compared after the loop.
  std::string indexes[2];
  for (const bool watched : kWatched) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    HistoryProject p;
    if (watched) p.watch();
    put_file(p.root() / "research/kept.txt", "same size\n");
    put_file(p.root() / "research/gone.txt", "gone\n");
    put_file(p.root() / "research/grows.txt", "short\n");
    put_file(p.root() / "research/nest", "a file\n");
    put_file(p.root() / "research/old-name.txt", "renamed\n");
    put_file(p.root() / "research/tool.sh", "echo\n");
    put_file(p.root() / "research/leaves/one.txt", "one\n");
    put_file(p.root() / "research/leaves/two/three.txt", "three\n");
    put_file(p.dir / "outside/arrives/four.txt", "four\n");
    put_file(p.dir / "outside/arrives/five/six.txt", "six\n");
    ASSERT_TRUE(p.checkpoint());
    struct stat before {};
    ASSERT_EQ(::stat((p.root() / "research/kept.txt").c_str(), &before), 0);
    // "SAME SIZE" has the same length as the text it replaces, and utimensat puts both times back.
    // The change time cannot be set that way and moves on, which is what still gives the rewrite
    // away.
    put_file(p.root() / "research/kept.txt", "SAME SIZE\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (p.root() / "research/kept.txt").c_str(), times, 0), 0);
    std::filesystem::remove(p.root() / "research/gone.txt");
    put_file(p.root() / "research/grows.txt", "a good deal longer\n");
    // The file has to go first, because a folder cannot be made under a name that a file still
    // holds.
    std::filesystem::remove(p.root() / "research/nest");
    put_file(p.root() / "research/nest/inner.txt", "inside\n");
    put_file(p.root() / "research/new/deep/added.txt", "added\n");
    std::filesystem::rename(p.root() / "research/old-name.txt", p.root() / "research/new-name.txt");
    ASSERT_EQ(::chmod((p.root() / "research/tool.sh").c_str(), 0755), 0);
    // Renaming a folder touches none of the files in it. A watcher hears of the folder's name
    // alone, so what lies below has to be worked out from that: removed for the one that left,
    // added for the one that came.
    std::filesystem::rename(p.root() / "research/leaves", p.dir / "outside/left");
    std::filesystem::rename(p.dir / "outside/arrives", p.root() / "research/arrived");
    ASSERT_TRUE(p.checkpoint());
    EXPECT_EQ(p.git_out("show HEAD:research/kept.txt"), "SAME SIZE\n");
    EXPECT_EQ(p.git_out("show HEAD:research/grows.txt"), "a good deal longer\n");
    EXPECT_EQ(p.git_out("show HEAD:research/nest/inner.txt"), "inside\n");
    EXPECT_EQ(p.git_out("show HEAD:research/new/deep/added.txt"), "added\n");
    EXPECT_EQ(p.git_out("show HEAD:research/new-name.txt"), "renamed\n");
    EXPECT_EQ(p.git_out("show HEAD:research/arrived/five/six.txt"), "six\n");
    EXPECT_EQ(p.git_out("ls-tree -r --name-only HEAD -- research/gone.txt research/leaves research/old-name.txt"), "");
    // The mode 100755 marks an executable file. Its content is the same as before, so the mode is
    // the whole change.
    EXPECT_EQ(p.git_out("ls-tree HEAD -- research/tool.sh").substr(0, 6), "100755");
    EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all"), "");
    // A second checkpoint right away must find nothing, or the first one left something behind.
    EXPECT_FALSE(p.checkpoint());
    trees[watched] = p.git_out("ls-tree -r HEAD -- research");
    indexes[watched] = p.git_out("ls-files --stage -- research");
  }
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(indexes[0], indexes[1]);
  // Keeps two empty listings from passing as equal.
  EXPECT_NE(trees[0], "");
}

TEST(HistoryRepository, AWatcherOverflowBetweenCheckpointsLosesNoChange) {
  long queue = 0;
  // If the file cannot be read, the value stays at or falls to 0 and the test is skipped, as it is
  // above 200,000, where filling the queue would take too long.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  if (queue <= 0 || queue > 200000) GTEST_SKIP() << "the kernel's event queue is too long to fill here";
  // The first delivery holds the watcher's thread, so the kernel's queue
  // fills up behind it; it is let go before the project goes, however the
  // test ends.
  std::mutex gate;
  std::condition_variable turn;
  bool entered = false;
  bool released = false;
  auto release = [&] {
    {
      std::lock_guard hold(gate);
      released = true;
    }
    turn.notify_all();
  };
  HistoryProject p;
  // The pointer is not null merely so that its deleter runs. It is declared after the project and
  // is therefore destroyed before it, which frees the held thread before the watcher in the
  // project has to stop.
  const std::unique_ptr<void, std::function<void(void*)>> let_go(&p, [&](void*) { release(); });
  // The first batch waits here until it is released, and a later one returns at once because the
  // flag is set. While the thread is held nobody empties the kernel's queue.
  auto started = FolderWatcher::start(p.root(), [&](const WatchBatch&) {
    std::unique_lock hold(gate);
    if (entered) return;
    entered = true;
    turn.notify_all();
    turn.wait(hold, [&] { return released; });
  }, std::chrono::milliseconds(1));
  ASSERT_TRUE(started) << started.error().text;
  p.watcher = std::move(*started);
  p.attach(p.watcher->journal());
  const std::filesystem::path research = p.root() / "research";
  put_file(research / "a.txt", "a\n");
  ASSERT_TRUE(p.checkpoint());
  // Gives the watcher an event to deliver, in case none has drawn its thread into the callback
  // yet. The wait below then makes sure the thread is held before the flood starts.
  put_file(research / "first.txt", "first\n");
  {
    std::unique_lock hold(gate);
    ASSERT_TRUE(turn.wait_for(hold, std::chrono::seconds(30), [&] { return entered; }));
  }
  {
    const int a = ::open((research / "busy-a.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int b = ::open((research / "busy-b.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(a >= 0 && b >= 0);
    // The kernel merges an event with the one just before it when both are the same, so the writes
    // alternate between two files. With 100 more than the queue can hold it must overflow. Writing
    // at offset 0 keeps both files at one byte.
    for (long i = 0; i < queue + 100; ++i) ASSERT_EQ(::pwrite(i % 2 ? b : a, "y", 1, 0), 1);
    ::close(a);
    ::close(b);
  }
  // Its events find the queue full.
  put_file(research / "unseen.txt", "unseen\n");
  // The checkpoint runs while the delivery thread is still held, so it cannot count on that thread
  // to tell it about the overflow.
  const std::optional<Version> made = p.checkpoint();
  release();
  ASSERT_TRUE(made);
  EXPECT_EQ(p.git_out("show HEAD:research/unseen.txt"), "unseen\n");
  EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all -- research"), "");
}

// A journal that answers as told, to see what a checkpoint does with it.
struct ScriptedJournal final : ChangeJournal {
  // Answers are handed out from the front, one for each take. When none is left the reply is "no
  // paths, nothing missed", so a checkpoint that looks further must have another reason. The flag
  // is true when the list of paths is complete.
  std::vector<WatchedChanges> answers;
  WatchedChanges take() override {
    if (answers.empty()) return WatchedChanges{{}, true};
    WatchedChanges next = std::move(answers.front());
    answers.erase(answers.begin());
    return next;
  }
};

TEST(HistoryRepository, ACheckpointLooksOnlyWhereTheJournalSaysWhenItMissedNothing) {
  HistoryProject p;
  auto journal = std::make_shared<ScriptedJournal>();
  p.attach(journal);
  const std::filesystem::path research = p.root() / "research";
  put_file(research / "a.txt", "a\n");
  // The first checkpoint with a journal compares the whole folder.
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), "a\n");
  EXPECT_TRUE(journal->answers.empty()) << "the journal was not taken";

  put_file(research / "a.txt", "a2\n");
  put_file(research / "b.txt", "b\n");
  // Two files changed but one is reported, with the word that nothing was missed. That b.txt stays
  // out of the version is the proof that the checkpoint did not compare the whole folder.
  journal->answers.push_back(WatchedChanges{{research / "a.txt"}, true});
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), "a2\n");
  EXPECT_EQ(p.git_out("ls-tree --name-only HEAD -- research/b.txt"), "") << "a path not reported was looked at";

  // Each of these makes the next checkpoint compare the whole folder.
  struct Case {
    const char* what;
    std::function<void()> setup;
    CheckpointReason reason = CheckpointReason::manual;
  };
  // Every round writes a new file that no answer mentions, so it can get into the version only
  // through a comparison of the whole folder. The setups differ in what should bring that about.
  const Case cases[] = {
      {"the journal missed changes", [&] { journal->answers.push_back(WatchedChanges{{}, false}); }},
      {"ignore rules changed", [&] { journal->answers.push_back(WatchedChanges{{research / ".gitignore"}, true}); }},
      {"attributes changed",
       [&] { journal->answers.push_back(WatchedChanges{{p.root() / ".gitattributes"}, true}); }},
      {"a nested repository", [&] { journal->answers.push_back(WatchedChanges{{research / "sub/.git"}, true}); }},
      {"a path outside the folder", [&] { journal->answers.push_back(WatchedChanges{{p.dir / "elsewhere"}, true}); }},
      {"the folder itself", [&] { journal->answers.push_back(WatchedChanges{{p.root()}, true}); }},
      {"another journal", [&] { p.attach(journal = std::make_shared<ScriptedJournal>()); }},
      {"the index written by hand", [&] { p.git_out("rm --cached -q research/a.txt"); }},
      {"the excludes changed",
       [&] { put_file(p.root() / ".git/info/exclude", slurp(p.root() / ".git/info/exclude") + "*.nothing\n"); }},
      {"the checkpoint at close", [&] { journal->answers.push_back(WatchedChanges{{}, true}); },
       CheckpointReason::close},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "c" + std::to_string(++round) + ".txt";
    put_file(research / name, name);
    c.setup();
    EXPECT_TRUE(p.checkpoint(c.reason));
    EXPECT_EQ(p.git_out("show HEAD:research/" + name), name);
    EXPECT_EQ(p.git_out("status --porcelain --untracked-files=all -- research"), "");
  }
}

// The version HEAD holds is the tree git makes of the folder staged afresh.
void expect_head_as_git_stages(HistoryProject& p) {
  // A tree's id is worked out from the names, modes and contents below it, so two equal ids stand
  // for two equal folders.
  EXPECT_EQ(p.git_out("rev-parse HEAD^{tree}"), tree_staged_afresh(p));
}

// The project folder is a bindfs mirror (a user-space file system) of a
// folder beside it, for as long as the project lives. Without attribute
// caching, as a share mounted for writers on several machines would be.
void on_bindfs(HistoryProject& p, std::string& skipped) {
  const std::filesystem::path behind = p.dir / "behind";
  std::filesystem::create_directories(behind);
  std::filesystem::create_directories(p.root());
  // With all three timeouts at 0 the kernel keeps no attributes, names or failed lookups, so a
  // write in the folder behind shows through the mount at once.
  const std::string mount = "bindfs -o attr_timeout=0,entry_timeout=0,negative_timeout=0 '" + behind.string() +
                            "' '" + p.root().string() + "' 2>&1";
  const int rc = std::system(mount.c_str());
  // A failed mount is handed back as a reason and not as a failure, so the test can skip on
  // machines without the tool.
  if (rc != 0) {
    skipped = "bindfs cannot mount here (it needs the bindfs package and /dev/fuse)";
    return;
  }
  const std::string unmount = "umount -l '" + p.root().string() + "'";
  // A shared_ptr built from a null pointer and a deleter still calls the deleter when its last
  // owner goes, so this serves as the unmount. The lazy form of umount detaches the folder even if
  // something still has a file open in it.
  p.underneath = std::shared_ptr<void>(nullptr, [unmount](void*) { (void)std::system(unmount.c_str()); });
}

TEST(HistoryRepository, WritesThatNoEventReportsOnAUserSpaceFileSystemAreKept) {
  // Written in the folder behind the mount, as another machine writes to a
  // share: the watcher on the mount hears nothing of it.
  std::string skipped;
  // The mount is made through the callback handed to the fixture, so that the project lies on it
  // from the start.
  HistoryProject p([&](HistoryProject& at) { on_bindfs(at, skipped); });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  p.watch();
  put_file(p.root() / "research/a.txt", "a\n");
  ASSERT_TRUE(p.checkpoint());
  // Both an existing and a new file are written behind the mount. No event tells of either, so the
  // second checkpoint must not rely on the watcher here.
  put_file(p.dir / "behind/research/a.txt", "a, from elsewhere\n");
  put_file(p.dir / "behind/research/b.txt", "b, from elsewhere\n");
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), "a, from elsewhere\n");
  EXPECT_EQ(p.git_out("show HEAD:research/b.txt"), "b, from elsewhere\n");
  expect_head_as_git_stages(p);
}

TEST(HistoryRepository, AFolderTheWatcherCouldNotListLosesNoChange) {
  // Too many open files while the watcher lists the project folder: the
  // folders in it get no watch.
  HistoryProject p;
  put_file(p.root() / "research/a.txt", "a\n");
  {
    // The limit holds inside this block alone. Starting the watcher still succeeds, and the
    // checkpoints afterwards have their descriptors back, so only the watches are lacking.
    const FewFiles few(3);
    auto started = FolderWatcher::start(p.root(), [](const WatchBatch&) {});
    ASSERT_TRUE(started) << started.error().text;
    p.watcher = std::move(*started);
  }
  p.attach(p.watcher->journal());
  ASSERT_TRUE(p.checkpoint());
  // No watch was set on this folder, so the journal cannot name these files. It has to be treated
  // as incomplete, although no single event was lost.
  put_file(p.root() / "research/a.txt", "a, unwatched\n");
  put_file(p.root() / "research/b.txt", "b, unwatched\n");
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(p.git_out("show HEAD:research/b.txt"), "b, unwatched\n");
  expect_head_as_git_stages(p);
}

TEST(HistoryRepository, WritesThroughAnotherNameOfAFileAreKept) {
  // Each case links the files once a checkpoint has compared the whole
  // folder, or before, then writes through the other name in place; the
  // watcher hears of that name only, or of nothing when it lies outside.
  struct Case {
    const char* what;
    bool link_first;   // linked before the checkpoint that compares all
    const char* name;  // the other name, below the temporary folder
  };
  // The names are relative to the temporary folder, and the project is "book" in it. The first
  // case therefore writes where no watch exists, and the other two where the watcher hears of
  // notes/a.txt but not of research/a.txt.
  const Case cases[] = {
      {"linked from outside the folder", true, "outside/a.txt"},
      {"linked from another folder of the project", true, "book/notes/a.txt"},
      {"linked within the project after the last whole comparison", false, "book/notes/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryProject p;
    p.watch();
    const std::filesystem::path file = p.root() / "research/a.txt";
    const std::filesystem::path other = p.dir / c.name;
    put_file(file, "one\n");
    std::filesystem::create_directories(other.parent_path());
    if (c.link_first) std::filesystem::create_hard_link(file, other);
    ASSERT_TRUE(p.checkpoint());
    if (!c.link_first) {
      std::filesystem::create_hard_link(file, other);
      // The link is itself a new file of the project, so this checkpoint has something to commit.
      // It runs with the watcher's answer, after the whole comparison above, and has to notice the
      // second name then.
      ASSERT_TRUE(p.checkpoint());
    }
    for (const char* text : {"two\n", "three, longer\n"}) {
      // Opened for reading, writing and truncating, the file keeps its inode, so the text shows
      // under both names. Replacing the file by a rename would cut the link. The second text makes
      // sure the care does not end after one round.
      std::ofstream(other, std::ios::in | std::ios::out | std::ios::trunc) << text;
      EXPECT_TRUE(p.checkpoint());
      EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), text);
      expect_head_as_git_stages(p);
    }
  }
}

TEST(HistoryRepository, IgnoreRulesChangedWhereTheWatcherDoesNotLookAreFollowed) {
  // The rules change in a file outside the folder: the one the repository's
  // configuration names, the other name of a hard-linked .gitignore, or the
  // file a .gitignore links to (which the git command line, unlike the
  // library, does not follow: that version is checked against the whole
  // comparison at close alone).
  struct Case {
    const char* what;
    std::function<void(HistoryProject&, const std::filesystem::path& rules)> setup;
    bool as_git_stages = true;
  };
  // In each case the rules file lies beside the project folder, and what differs is how the
  // repository comes to use it. The last case cannot be compared with git's own staging, so its
  // flag is false.
  const Case cases[] = {
      {"core.excludesFile",
       [](HistoryProject& p, const std::filesystem::path& rules) {
         p.git_out("config core.excludesFile '" + rules.string() + "'");
         // The library reads the setting when a repository opens.
         p.reopen();
       }},
      {"a .gitignore with another name",
       [](HistoryProject& p, const std::filesystem::path& rules) {
         std::filesystem::create_directories(p.root() / "research");
         std::filesystem::create_hard_link(rules, p.root() / "research/.gitignore");
       }},
      {"a .gitignore that links to the rules",
       [](HistoryProject& p, const std::filesystem::path& rules) {
         std::filesystem::create_directories(p.root() / "research");
         std::filesystem::create_symlink(rules, p.root() / "research/.gitignore");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryProject p;
    const std::filesystem::path rules = p.dir / "rules";
    put_file(rules, "*.draft\n");
    c.setup(p, rules);
    p.watch();
    put_file(p.root() / "research/scene.draft", "draft\n");
    ASSERT_TRUE(p.checkpoint());
    // Shows that the rules are in force before they change. Without this, the draft appearing
    // later would prove nothing.
    ASSERT_EQ(p.git_out("ls-tree -r --name-only HEAD -- research/scene.draft"), "");
    // Written in place, so the hard-linked name sees the new rules too. "*.draft" is gone from
    // them, and the draft, itself untouched, now belongs in the next version.
    std::ofstream(rules, std::ios::in | std::ios::out | std::ios::trunc) << "*.none\n";
    // This is the one change in the folder that the watcher can report. The draft has to come in
    // along with it, without an event of its own.
    put_file(p.root() / "research/seen.txt", "seen\n");
    ASSERT_TRUE(p.checkpoint());
    EXPECT_EQ(p.git_out("show HEAD:research/scene.draft"), "draft\n");
    if (c.as_git_stages) expect_head_as_git_stages(p);
    // A close compares the whole folder. That it finds nothing to commit shows the checkpoint
    // before it had already taken everything the new rules allow.
    EXPECT_FALSE(p.checkpoint(CheckpointReason::close)) << "the whole folder holds more";
  }
}

TEST(HistoryRepository, AFolderNestedDeeperThanTheLibraryWalksIsLeftOutOnceWithAWarning) {
  // The library enters folders 99 names deep: what lies there is kept, the
  // folder one deeper is not, and the rest of the project is as git stages it.
  for (const bool watched : kWatched) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    HistoryProject p;
    if (watched) p.watch();
    // "research" and 98 times "/d" make 99 names, the deepest folder still entered. One more "/d"
    // is the hundredth. The lost file lies 20 folders further down, yet the warning names the
    // folder where the walk stopped, not the file.
    std::string deepest = "research";
    for (int i = 1; i < 99; ++i) deepest += "/d";
    const std::string too_deep = deepest + "/d";
    put_file(p.root() / deepest / "kept.txt", "kept\n");
    std::filesystem::path lost = p.root() / too_deep;
    for (int i = 0; i < 20; ++i) lost /= "e";
    put_file(lost / "lost.txt", "lost\n");
    put_file(p.root() / "research/top.txt", "top\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.checkpoint());
    std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find(too_deep + " is nested too deep: not kept in history\n"), std::string::npos) << warned;
    EXPECT_EQ(p.git_out("show HEAD:" + deepest + "/kept.txt"), "kept\n");
    // git's own staging, less the folder left out.
    auto tree_but_deep = [&](const std::string& listing) {
      // A line of ls-tree has its path after a tab. Searching for the tab, the folder and a slash
      // therefore matches at the start of a path and drops what lies below that folder, nothing
      // else.
      std::string out;
      std::istringstream lines(listing);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\t" + too_deep + "/") == std::string::npos) out += line + "\n";
      }
      return out;
    };
    const std::string afresh = tree_staged_afresh(p);
    EXPECT_EQ(p.git_out("ls-tree -r HEAD"), tree_but_deep(p.git_out("ls-tree -r " + afresh)));
    // Git itself does stage the deep file. Without this check the filter might have had nothing to
    // remove and the comparison would say less.
    EXPECT_NE(p.git_out("ls-tree -r " + afresh).find(too_deep + "/"), std::string::npos);

    // Every later checkpoint works, the one at close too, and says it no more.
    put_file(p.root() / "research/top.txt", "top, again\n");
    put_file(p.root() / deepest / "kept.txt", "kept, again\n");
    // The change in the folder left out must not bring the warning back, nor stop the two
    // checkpoints that follow.
    put_file(lost / "lost.txt", "lost, again\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.checkpoint());
    put_file(p.root() / "research/top.txt", "top, at close\n");
    ASSERT_TRUE(p.checkpoint(CheckpointReason::close));
    warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warned.find("nested too deep"), std::string::npos) << warned;
    EXPECT_EQ(p.git_out("show HEAD:" + deepest + "/kept.txt"), "kept, again\n");
    EXPECT_EQ(p.git_out("show HEAD:research/top.txt"), "top, at close\n");
    EXPECT_EQ(p.git_out("ls-tree -r HEAD"), tree_but_deep(p.git_out("ls-tree -r " + tree_staged_afresh(p))));

    // Opened again with a change, whether anything is pending is known.
    put_file(p.root() / "research/top.txt", "top, reopened\n");
    ::testing::internal::CaptureStderr();
    // Preparing starts afresh, so the warning is due again. The folder too deep must not turn the
    // answer about pending changes into an error: it has to be known, and true because of top.txt.
    history::PreparedHistory again = history::prepare_history(
        testing::quiet_options(p.dir / "repos", p.clock), p.store().files.fs, p.root(), p.store().config.id);
    warned = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again.git);
    ASSERT_TRUE(again.dirty) << history::error_label(again.dirty.error());
    EXPECT_TRUE(*again.dirty);
    EXPECT_NE(warned.find(too_deep + " is nested too deep: not kept in history\n"), std::string::npos) << warned;
  }
}

TEST(HistoryRepository, ChangesMadeWhileClosedArePendingOnceReopened) {
  HistoryProject p;
  put_file(p.root() / "research/a.txt", "one\n");
  ASSERT_TRUE(p.checkpoint());
  p.reopen();
  auto status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  // Opening again with nothing changed must not report pending work, otherwise the check after the
  // next change would hold for the wrong reason.
  EXPECT_FALSE(status->pending);
  put_file(p.root() / "research/a.txt", "two\n");
  p.reopen();
  status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->pending);
  // A checkpoint made at once, before anything read the status, keeps it.
  put_file(p.root() / "research/b.txt", "three\n");
  // No status is read between this opening and the checkpoint, so the checkpoint has to find the
  // changes made while closed by itself.
  p.reopen();
  ASSERT_TRUE(p.checkpoint());
  EXPECT_EQ(p.git_out("show HEAD:research/a.txt"), "two\n");
  EXPECT_EQ(p.git_out("show HEAD:research/b.txt"), "three\n");
  status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->pending);
}

// The status worked out beside the load stands for the folder as it was when
// it looked (what changes later is the watcher's to report), unless the store
// wrote since the load began: then it is worked out again.
TEST(HistoryRepository, APreparedStatusIsTakenOnlyWhenTheStoreWroteNothingSinceTheLoad) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "one\n");
  ASSERT_TRUE(p.checkpoint());
  const auto options = testing::quiet_options(p.dir / "repos", p.clock);
  // The order is the point: the status is prepared first, then the project is loaded, then a file
  // is written, and the history is opened last with what was prepared. The flag decides who
  // writes, the store or another program.
  auto pending_after = [&](bool store_writes) {
    history::PreparedHistory prepared =
        history::prepare_history(options, p.store().files.fs, p.root(), p.store().config.id);
    EXPECT_TRUE(prepared.git);
    // A result must be there and must say clean, so a pending answer at the end can only have been
    // worked out later.
    EXPECT_TRUE(prepared.dirty && !*prepared.dirty);
    auto again = project::open(p.root());
    EXPECT_TRUE(again) << again.error().message();
    p.loaded = std::move(*again);
    p.loaded.handle->running->store(true);
    if (store_writes) {
      p.write(id, "written by the store\n");
    } else {
      // The front matter keeps the id, so the file remains the same document and differs in its
      // text.
      put_file(p.root() / p.path_of(id), "---\nid: " + id + "\n---\nwritten by another program\n");
    }
    history::open_history(p.handle(), options, std::move(prepared));
    auto status = history::read_status(p.handle());
    EXPECT_TRUE(status);
    return status && status->pending;
  };
  // The file did change, but the store did not write it, so the prepared answer stands and nothing
  // counts as pending yet. The checkpoint after it takes that change in, which lets the second
  // round start clean again.
  EXPECT_FALSE(pending_after(false));
  ASSERT_TRUE(p.checkpoint());
  EXPECT_TRUE(pending_after(true));
}

TEST(HistoryRepository, ReopeningKeepsTheInfoFilesAsTheyAre) {
  HistoryProject p;
  // An unchanged modification time shows that the file was not written again, not even with the
  // same content.
  const auto before = std::filesystem::last_write_time(p.root() / ".git/info/exclude");
  p.reopen();
  EXPECT_EQ(std::filesystem::last_write_time(p.root() / ".git/info/exclude"), before);
}

TEST(HistoryRepository, AForeignGitFolderPointerTurnsHistoryOff) {
  testing::TempDir elsewhere;
  ASSERT_EQ(testing::run_git(elsewhere.path(), "init -q other").status, 0);
  // The history is not opened by the fixture, so the pointer file can take the place of the .git
  // folder first.
  HistoryProject p(false);
  put_file(p.root() / ".git", "gitdir: " + (elsewhere / "other/.git").string() + "\n");
  ::testing::internal::CaptureStderr();
  p.open_history();
  const std::string warned = ::testing::internal::GetCapturedStderr();
  auto status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->enabled);
  // The status carries the general sentence and the warning on stderr carries the detail, so the
  // two are checked apart.
  EXPECT_EQ(status->error, "the history could not be read or written");
  EXPECT_NE(warned.find("history not available: "), std::string::npos) << warned;
}

TEST(HistoryRepository, SyncedFolderKeepsHistoryPerDevice) {
  testing::TempDir base;
  put_file(base / "Sync/.stfolder/x", "");
  // Only the clock of this fixture is used below.
  testing::HistoryProject p(false);
  // The project of the fixture lives elsewhere; build one inside the synced folder.
  auto made = project::create(base / "Sync/book", "Book");
  ASSERT_TRUE(made) << made.error().message();
  made->handle->running->store(true);
  ::testing::internal::CaptureStderr();
  history::open_history(*made->handle, testing::quiet_options(base / "repos", p.clock));
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("history kept per device"), std::string::npos) << warned;
  // The marker was there before the first opening, so the history goes straight to the store and
  // no .git may appear in the synced folder.
  EXPECT_FALSE(std::filesystem::exists(base / "Sync/book/.git"));
  auto status = history::read_status(*made->handle);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->location, HistoryLocation::device);
  const std::string id = made->store->store.config.id;
  const std::filesystem::path store = base / "repos" / (git::ascii_label(id) + ".git");
  EXPECT_EQ(status->git_dir, store.string());
  ASSERT_TRUE(history::make_checkpoint(*made->handle, CheckpointReason::manual));
  const std::string git_dir = "--git-dir='" + store.string() + "' ";
  EXPECT_EQ(testing::run_git(base / "Sync/book", git_dir + "log --format=%s").out, "Checkpoint (manual)\n");
  // The store lies away from the project, so it has to record which folder it belongs to. The same
  // setting is what tells later whether that folder still exists.
  EXPECT_EQ(testing::run_git(base / "Sync/book", git_dir + "config core.worktree").out,
            (base / "Sync/book").string() + "\n");
}

TEST(HistoryRepository, DamagedRepositoryTurnsHistoryOffButWritesGoOn) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "Text.\n");
  const auto made = p.checkpoint();
  ASSERT_TRUE(made);
  const std::string obj = made->id;
  // A loose object lies in a folder named by the first 2 digits of its id, under the other 38.
  // Removing the commit leaves HEAD naming an object that is no longer there.
  std::filesystem::remove(p.root() / ".git/objects" / obj.substr(0, 2) / obj.substr(2));
  ::testing::internal::CaptureStderr();
  p.reopen();
  ::testing::internal::GetCapturedStderr();
  auto status = history::read_status(p.handle());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->enabled);
  // The store must go on writing documents when there is no history to record them.
  p.write(id, "Still written.\n");
  EXPECT_NE(slurp(p.root() / p.path_of(id)).find("Still written."), std::string::npos);
}

TEST(HistoryRepository, FailuresNameTheHistoryFolderOrTheLockInTheWay) {
  HistoryProject p;
  const std::string id = p.add_doc("One", "Text.\n");
  ASSERT_TRUE(p.checkpoint());
  const std::filesystem::path git_dir = p.root() / ".git";
  const std::string failed = ": the history could not be read or written";

  // A lock left by a stopped process, too fresh to be cleared.
  put_file(git_dir / "index.lock", "");
  p.write(id, "Changed.\n");
  ::testing::internal::CaptureStderr();
  auto locked = history::make_checkpoint(p.handle(), CheckpointReason::manual);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(locked);
  // The error names the lock file and not the git folder, so the user can see what stands in the
  // way.
  EXPECT_EQ(locked.error().message(), "i/o error at " + (git_dir / "index.lock").string() + failed);
  std::filesystem::remove(git_dir / "index.lock");
  // The same handle works again once the lock is gone: a failed checkpoint does not turn history
  // off, and the change it could not keep is still found.
  ASSERT_TRUE(p.checkpoint());
}

TEST(HistoryRepository, AFullDiskGivesTheSystemsCause) {
  testing::SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // The store folder named in the options lies on another disk, while the project, with the .git
  // inside it, is on the small one.
  testing::TempDir elsewhere;
  auto made = project::create(disk / "book", "Book");
  ASSERT_TRUE(made) << made.error().message();
  made->handle->running->store(true);
  history::open_history(*made->handle, testing::quiet_options(elsewhere / "repos", std::make_shared<testing::StepClock>()));
  ProjectHandle& handle = *made->handle;
  ASSERT_TRUE(history::make_checkpoint(handle, CheckpointReason::manual));
  put_file(disk / "book/research/notes.txt", std::string(8192, 'n'));
  // The disk is filled after the note is written, so the note itself is whole and it is the
  // history that finds no room.
  disk.fill("filler");

  ::testing::internal::CaptureStderr();
  auto full = history::make_checkpoint(handle, CheckpointReason::manual);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(full);
  ASSERT_EQ(full.error().kind(), CoreError::Kind::Io);
  // The cause has to survive the way up from the library as a kind of its own, so that callers
  // need not search the message for it.
  EXPECT_EQ(full.error().io().kind, IoKind::StorageFull);
  const std::string git_dir = history::require_history(handle).value()->git_dir.string();
  EXPECT_EQ(full.error().message(),
            "i/o error at " + git_dir + ": the history could not be read or written (No space left on device)");
  // The warning names the failure by its label only.
  EXPECT_NE(warned.find("history store: "), std::string::npos) << warned;
  EXPECT_EQ(warned.find("No space left"), std::string::npos) << warned;

  // With room again the same handle makes the version, without being opened anew, and the note
  // that failed before is still waiting to be kept.
  std::filesystem::remove(disk / "filler");
  auto made_now = history::make_checkpoint(handle, CheckpointReason::manual);
  ASSERT_TRUE(made_now) << made_now.error().message();
  EXPECT_TRUE(*made_now);
}

}  // namespace
}  // namespace zazuv
