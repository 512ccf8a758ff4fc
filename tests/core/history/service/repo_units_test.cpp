// The pure parts of the repository code: messages, skipped paths, trailers,
// labels, version ids, and where a per-device repository goes.

#include <gtest/gtest.h>

#include <git2.h>

#include <cerrno>
#include <functional>
#include <map>

#include "base/ascii_label.hpp"
#include "base/fs/disk_file_access.hpp"
#include "core/history/git/error_label.hpp"
#include "core/history/repo/commit_writer.hpp"
#include "core/history/repo/repo_move.hpp"
#include "core/history/repo/repo_setup.hpp"
#include "core/history/repo/version_reader.hpp"
#include "core/history/service/history_fixture.hpp"

namespace zazuv {
namespace {

using history::CommitRequest;
using testing::put_file;

// Subject and trailers are checked separately because they treat a title differently: a
// checkpoint's subject shows the reason and leaves the title out, while the full message still
// keeps that title in a trailer of its own.
TEST(HistoryMessages, SubjectsAndTrailersByKind) {
  struct Case {
    VersionKind kind;
    std::optional<CheckpointReason> reason;
    std::optional<std::string> title;
    const char* subject;
  };
  // Blank runs, tabs and line breaks in a title fold to one space and the ends are trimmed, so "
  // Act\tone " gives "Snapshot: Act one" and a title of blanks counts as no title. A checkpoint
  // without a reason keeps its empty brackets. Resolve has a fixed subject and drops the title it
  // is given.
  const Case cases[] = {
      {VersionKind::checkpoint, CheckpointReason::idle, " two  blanks\nand a break ", "Checkpoint (idle)"},
      {VersionKind::checkpoint, std::nullopt, std::nullopt, "Checkpoint ()"},
      {VersionKind::snapshot, std::nullopt, std::nullopt, "Snapshot"},
      {VersionKind::snapshot, std::nullopt, "  Act\tone ", "Snapshot: Act one"},
      {VersionKind::snapshot, std::nullopt, "   ", "Snapshot"},
      {VersionKind::restore, std::nullopt, "Old", "Restore: Old"},
      {VersionKind::replace, std::nullopt, "a → b", "Replace: a → b"},
      {VersionKind::resolve, std::nullopt, "ignored", "Resolve a sync conflict"},
      {VersionKind::apply, std::nullopt, std::nullopt, "Apply"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history::commit_subject(c.kind, c.reason, c.title), c.subject);
  }
  // All three free texts hold blanks that must fold, since a line break left in one would split
  // the trailer block. A device of blanks still writes its trailer with an empty value, so the
  // trailing space after "Zazuv-Device:" is part of the expected text.
  CommitRequest r;
  r.kind = VersionKind::checkpoint;
  r.reason = CheckpointReason::idle;
  r.title = " two  blanks\nand a break ";
  r.device = "  ";
  r.origin = "ai  edit";
  EXPECT_EQ(history::commit_message(r, Counts{12, 60}),
            "Checkpoint (idle)\n\nZazuv-Kind: checkpoint\nZazuv-Reason: idle\nZazuv-Device: \nZazuv-Words: 12\n"
            "Zazuv-Chars: 60\nZazuv-Title: two blanks and a break\nZazuv-Origin: ai edit\n");
}

TEST(HistoryMessages, TrailersComeFromTheLastParagraphOnly) {
  // Blank lines part this into three paragraphs, and the empty lines at the end do not count as a
  // fourth. The kind stands in the middle one, so it is not read. The key ends at the first colon
  // and both sides are trimmed: " Zazuv-Title :  A: b " gives the key "Zazuv-Title" and the value
  // "A: b".
  const auto t = history::parse_trailers("Subject\n\nZazuv-Kind: snapshot\n\nZazuv-Words: 7\n Zazuv-Title :  A: b \n\n\n");
  EXPECT_FALSE(t.contains("Zazuv-Kind"));
  EXPECT_EQ(t.at("Zazuv-Words"), "7");
  EXPECT_EQ(t.at("Zazuv-Title"), "A: b");
  // A commit without a kind trailer still needs a kind when it is read, and it is taken for a
  // checkpoint.
  EXPECT_EQ(history::kind_from_trailer(std::nullopt), VersionKind::checkpoint);
}

TEST(HistoryMessages, ManySkippedPathsFoldIntoASummaryFolder) {
  // The list is capped: 200 different paths leave 128 entries, sorted by path. What goes beyond
  // the cap is told through the summary folder, which covers the paths as a whole.
  history::SkippedPaths s;
  for (int i = 0; i < 200; ++i) {
    history::note_skipped(s, "research/big/" + std::to_string(1000 + i) + ".bin", history::SkipReason::over_size);
  }
  // Noting a path again must neither add a second entry nor disturb the order.
  history::note_skipped(s, "research/big/1000.bin", history::SkipReason::over_size);
  EXPECT_EQ(s.entries.size(), 128u);
  EXPECT_TRUE(std::is_sorted(s.entries.begin(), s.entries.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  EXPECT_EQ(s.summary_folder, "research/big");
  // The summary folder is the one the noted paths have in common. A path below "manuscript" shares
  // nothing with "research/big", so it shrinks to the empty string, and it does so although the
  // list is already full.
  history::note_skipped(s, "manuscript/x.bin", history::SkipReason::over_size);
  EXPECT_EQ(s.summary_folder, "");
  history::SkippedPaths trailing;
  // A folder reported with a slash at its end is kept without it, so the same folder compares
  // equal however it was spelled.
  history::note_skipped(trailing, ".zazuv/cache/", history::SkipReason::ignored);
  EXPECT_EQ(trailing.entries.front().path, ".zazuv/cache");
}

TEST(HistoryIds, OnlyFortyHexDigitsNameAVersion) {
  const std::string hex = "0123456789abcdef0123456789ABCDEF01234567";
  auto ok = history::parse_version_id(hex);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "0123456789abcdef0123456789abcdef01234567");
  // The near misses cover one digit too few, one too many, a revision expression, a short id and a
  // branch name. The one starting with a blank has the right length of 40, so a check of the
  // length alone would let it through. Upper case is accepted above, but comes back in lower case.
  for (const std::string& bad : {hex.substr(0, 39), hex + "8", std::string("HEAD~1"), std::string("0123456"),
                                 " " + hex.substr(1), std::string("main")}) {
    auto r = history::parse_version_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "not found: that version");
  }
}

TEST(HistoryIds, LabelsAndInternalPaths) {
  // The first number is the library's error class and the second its return code, each turned into
  // a word of its own. Class 35 comes out as "None" while its code is still named, so one half
  // without a name does not spoil the other.
  EXPECT_EQ(git::error_label(7, -3), "Config/NotFound");
  EXPECT_EQ(git::error_label(35, -14), "None/Locked");
  EXPECT_EQ(git::error_label(34, -36), "Http/Owner");
  EXPECT_EQ(git::error_label(2, -1), "Os/GenericError");
  // A text with no ASCII character in it still gives a label that is not empty. The per-device
  // store builds its folder name from such a label, so an empty one would leave just ".git".
  EXPECT_EQ(git::ascii_label("éé"), "x");
  // The match ignores case, as ".ZAZUV/Cache/x" shows, and takes the folder itself as well as what
  // lies below it.
  for (const char* p : {".git", ".git/config", ".ZAZUV/Cache/x", ".zazuv/ai", ".zazuv/conflicts/a.md"}) {
    EXPECT_TRUE(history::is_internal_path(p)) << p;
  }
  // A shared beginning is not enough, so ".gitignore" is no part of ".git". Other folders below
  // ".zazuv" stay outside the rule, and so does a ".git" that is not at the top of the project.
  for (const char* p : {".gitignore", ".zazuv/stats/x", ".zazuv/kept/a", "manuscript/.git"}) {
    EXPECT_FALSE(history::is_internal_path(p)) << p;
  }
  // Whole path names are compared, not characters: "ab/c" begins with "a" but does not lie in it.
  // Unlike the check for internal paths, this one tells upper from lower case.
  EXPECT_TRUE(history::is_inside_folder("a/b", "a"));
  EXPECT_FALSE(history::is_inside_folder("ab/c", "a"));
  EXPECT_FALSE(history::is_inside_folder("A/b", "a"));
}

// A call the library fails without an error of its own: errno names the
// cause only when the call set it, never when an earlier one left it.
history::GitResult<void> failing_quietly(int set_errno) {
  // The lambda runs inside the macro, so errno is set during the call being judged and not before
  // it. Clearing the library's own error first leaves errno as the one possible source of a cause,
  // and errno is set last so that nothing in between can overwrite it.
  GIT_TRY([&] {
    git_error_clear();
    if (set_errno) errno = set_errno;
    return -1;
  }());
  return {};
}

TEST(HistoryErrors, AStorageCauseComesFromErrnoOnlyWhenTheFailingCallSetIt) {
  // Before its start the library answers every call with an error of its
  // own ("not initialized"), whatever errno holds.
  history::ensure_git_library();
  errno = ENOSPC;  // left by an earlier call
  // Passing 0 leaves errno alone, so it still holds ENOSPC from the line above when the call
  // fails. The error must carry 0 all the same. The next call sets the very same value itself, and
  // there it must be carried over.
  const auto stale = failing_quietly(0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().os_code, 0);
  const auto full = failing_quietly(ENOSPC);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().os_code, ENOSPC);
  // A look for a missing file leaves ENOENT, which names no storage failure.
  const auto missing = failing_quietly(ENOENT);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, 0);
}

// The per-device store name of a project folder with the given id, after a
// repository for `other` (with HEAD holding `head_id`) took the plain name.
class DeviceStore : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The id is fixed to "proj-1", so the plain store name is repos/proj-1.git for whatever folder
  // is passed in. The environment lookup answers nothing, which keeps variables of the machine
  // running the tests from choosing the place.
  history::SetupContext ctx(const std::filesystem::path& project) {
    history::SetupContext c;
    c.fs = std::make_shared<DiskFileAccess>();
    c.project = project;
    c.project_id = "proj-1";
    c.repos = dir / "repos";
    c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return c;
  }
  // The repository is bare, so the git dir and the work tree are named on each command that adds
  // or commits. Two things then tell whose store it is: the id in the zazuv.yaml that HEAD holds,
  // and the folder in core.worktree. An ASSERT here leaves this helper alone, not the test that
  // called it.
  void make_store_for(const std::filesystem::path& other, const std::string& head_id) {
    const std::filesystem::path store = dir / "repos/proj-1.git";
    std::filesystem::create_directories(other);
    ASSERT_EQ(testing::run_git(dir.path(), "init -q --bare " + store.string()).status, 0);
    put_file(other / "zazuv.yaml", "format: 1\nid: " + head_id + "\ntitle: T\n");
    const std::string g = "--git-dir=" + store.string() + " --work-tree=" + other.string() + " ";
    ASSERT_EQ(testing::run_git(other, g + "add zazuv.yaml").status, 0);
    ASSERT_EQ(testing::run_git(other, g + "-c user.name=a -c user.email=a@b commit -q -m x").status, 0);
    ASSERT_EQ(testing::run_git(other, g + "config core.worktree " + other.string()).status, 0);
  }
};

TEST_F(DeviceStore, MovedProjectTakesOverOnlyWhenTheOldFolderIsGone) {
  make_store_for(dir / "old", "proj-1");
  auto c = ctx(dir / "new");
  // The id matches but the old folder is still there, so the new one may be a copy of the project.
  // It gets a name of its own, "proj-1-" with a suffix, because two folders writing to one store
  // would mix their histories.
  auto copy = history::device_store_path(c);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->filename().string(), "proj-1.git");  // the old folder still exists
  EXPECT_TRUE(copy->filename().string().starts_with("proj-1-"));
  std::filesystem::remove_all(dir / "old");
  auto moved = history::device_store_path(c);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->filename(), "proj-1.git");
}

TEST_F(DeviceStore, AnotherProjectsRepositoryIsNeverTakenOver) {
  // The folder is gone here too, yet HEAD holds another id, and that alone must keep the plain
  // name out of reach.
  make_store_for(dir / "old", "someone-else");
  std::filesystem::remove_all(dir / "old");
  auto c = ctx(dir / "new");
  auto path = history::device_store_path(c);
  ASSERT_TRUE(path);
  // Just the length is compared, since the suffix depends on the temporary path: 7 characters of
  // "proj-1-", 8 of suffix and 4 of ".git" make 19.
  EXPECT_EQ(path->filename().string().size(), std::string("proj-1-12345678.git").size());
}

// Every file below a folder with its content.
std::map<std::string, std::string> repository_files(const std::filesystem::path& root) {
  // Paths relative to the root are the keys, so two snapshots can be compared as maps. Folders
  // that hold no file, as well as times and modes, do not show in it.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = testing::slurp(e.path());
  return out;
}

// A history is moved into the store only when it was made here and talks to
// no remote; every refusal leaves the project's .git exactly as it was and
// nothing in the store.
TEST(HistoryMove, MovesOnlyAHistoryMadeHereWithoutARemote) {
  constexpr std::string_view kRemote = "project history has a remote: it stays in the project folder";
  constexpr std::string_view kForeign = "the project's .git was not made by zazuv: left where it is";
  struct Case {
    std::string name;
    bool commit;                                        // a checkpoint of ours at HEAD
    std::function<void(const std::filesystem::path& book)> change;
    std::string_view refusal;                           // empty: moved
  };
  const auto git = [](const std::filesystem::path& book, std::string_view args) {
    ASSERT_EQ(testing::run_git(book, args).status, 0) << args;
  };
  // The starting point is a repository that would be moved, and a case changes one thing about it,
  // so a refusal can be traced to that change. With no commit to judge by, the attributes file
  // decides alone. It is compared byte for byte: "* -text" without its line end is already
  // foreign.
  const std::vector<Case> cases = {
      {"a checkpoint of ours", true, [](const auto&) {}, ""},
      {"no version yet", false, [](const auto&) {}, ""},
      {"a leftover copy of an earlier move", true,
       [](const auto& book) { put_file(book.parent_path() / "repos/store.git.zazuv-moving/objects/x", "half"); }, ""},
      {"a remote", true, [&](const auto& book) { git(book, "remote add origin https://example.invalid/book.git"); },
       kRemote},
      {"a remote with only a push address", true,
       [&](const auto& book) { git(book, "config remote.mirror.pushurl https://example.invalid/book.git"); }, kRemote},
      {"a remote on an empty history", false,
       [&](const auto& book) { git(book, "remote add origin https://example.invalid/book.git"); }, kRemote},
      {"the writer's own repository: no attributes file", true,
       [](const auto& book) { std::filesystem::remove(book / ".git/info/attributes"); }, kForeign},
      {"other attributes", true, [](const auto& book) { put_file(book / ".git/info/attributes", "* text=auto\n"); },
       kForeign},
      {"our attributes without the line end", true,
       [](const auto& book) { put_file(book / ".git/info/attributes", "* -text"); }, kForeign},
      {"an empty history with other attributes", false,
       [](const auto& book) { put_file(book / ".git/info/attributes", "*.md diff\n"); }, kForeign},
      {"the newest commit made by hand", true,
       [&](const auto& book) {
         put_file(book / "notes.md", "mine\n");
         git(book, "add notes.md");
         git(book, "-c user.name=w -c user.email=w@x commit -q -m 'my own commit'");
       },
       kForeign},
      {"the kind trailer above the last paragraph", true,
       [&](const auto& book) {
         // Three -m options make three paragraphs, and the last is "more". The kind trailer stands
         // one above it, so it does not mark the commit as ours.
         git(book, "-c user.name=w -c user.email=w@x commit -q --allow-empty -m s -m 'Zazuv-Kind: checkpoint' -m 'more'");
       },
       kForeign},
      {"HEAD at a tree, not a commit", true,
       [](const auto& book) {
         // HEAD becomes detached and names an object that exists but is a tree, so looking it up
         // works and reading it as a commit does not.
         put_file(book / ".git/HEAD", testing::run_git(book, "rev-parse HEAD^{tree}").out);
       },
       kForeign},
  };
  history::ensure_git_library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::filesystem::path book = dir / "book";
    std::filesystem::create_directories(book);
    git(book, "init -q -b main");
    put_file(book / ".git/info/attributes", std::string(history::kInfoAttributes));
    if (c.commit) {
      put_file(book / "zazuv.yaml", "id: p\n");
      git(book, "add zazuv.yaml");
      // The second -m makes the trailer a paragraph of its own at the end, which is where the kind
      // is looked for. Names and addresses are passed on the command line, so the test needs no
      // git settings on the machine.
      git(book, "-c user.name=z -c user.email=z@x commit -q -m 'Checkpoint (manual)' -m 'Zazuv-Kind: checkpoint'");
    }
    c.change(book);
    // Taken after the case's change and right before the move, so whatever differs later was done
    // by the move itself.
    const auto before = repository_files(book / ".git");

    history::SetupContext ctx;
    ctx.fs = std::make_shared<DiskFileAccess>();
    ctx.project = book;
    ctx.project_id = "p";
    ctx.repos = dir / "repos";
    const std::filesystem::path target = dir / "repos/store.git";
    ::testing::internal::CaptureStderr();
    auto moved = history::move_to_device_store(ctx, book / ".git", target);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    // A refusal is no error: the call succeeds either way, and the warning and the absence of the
    // target tell the two outcomes apart.
    ASSERT_TRUE(moved) << moved.error().text;

    EXPECT_EQ(repository_files(book / ".git"), before);  // the source is never written
    // The working copy beside the target must be gone after a move and after a refusal. The case
    // that plants a half-written one beforehand shows that it neither blocks the move nor ends up
    // in the store.
    EXPECT_FALSE(std::filesystem::exists(dir / "repos/store.git.zazuv-moving"));
    if (c.refusal.empty()) {
      EXPECT_NE(warned.find("history moved to " + target.string()), std::string::npos) << warned;
      // The store remembers the git folder it was copied from, because the source still stands at
      // this point.
      EXPECT_EQ(testing::run_git(book, "--git-dir=" + target.string() + " config zazuv.movedFrom").out,
                (book / ".git").string() + "\n");
      // On a history without a version both commands print nothing, so the comparison holds there
      // too: an unborn HEAD stays unborn.
      EXPECT_EQ(testing::run_git(book, "--git-dir=" + target.string() + " rev-parse -q --verify HEAD").out,
                testing::run_git(book, "rev-parse -q --verify HEAD").out);
    } else {
      EXPECT_NE(warned.find(c.refusal), std::string::npos) << warned;
      EXPECT_EQ(warned.find("history moved to"), std::string::npos) << warned;
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

TEST(HistoryMove, ProjectHistoryMovesIntoTheStoreWhenTheFolderBecomesSynced) {
  testing::TempDir base;
  // This project lends its clock and nothing else. The one under test is made below "Sync", where
  // a marker can be put beside it later.
  testing::HistoryProject plain(false);
  auto made = project::create(base / "Sync/book", "Book");
  ASSERT_TRUE(made);
  // First opened with no sync marker: the history lives in the folder.
  history::open_history(*made->handle, testing::quiet_options(base / "repos", plain.clock));
  ASSERT_TRUE(history::make_checkpoint(*made->handle, CheckpointReason::manual));
  ASSERT_TRUE(std::filesystem::is_directory(base / "Sync/book/.git"));
  const std::string id = made->store->store.config.id;
  made = project::open(base / "Sync/book");
  ASSERT_TRUE(made);
  // The marker lies in the parent folder and appears between the two openings, so the second one
  // finds a history in a folder that now counts as synced.
  put_file(base / "Sync/.stfolder/x", "");
  ::testing::internal::CaptureStderr();
  history::open_history(*made->handle, testing::quiet_options(base / "repos", plain.clock));
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("history moved to"), std::string::npos) << warned;
  EXPECT_NE(warned.find("the old history in the project folder was removed"), std::string::npos) << warned;
  EXPECT_FALSE(std::filesystem::exists(base / "Sync/book/.git"));
  const std::filesystem::path store = base / "repos" / (git::ascii_label(id) + ".git");
  const std::string g = "--git-dir=" + store.string() + " ";
  EXPECT_EQ(testing::run_git(base / "Sync/book", g + "log --format=%s").out, "Checkpoint (manual)\n");
  // git config ends with 1 when a key is not set. The note about the source must be gone once the
  // source has been removed.
  EXPECT_EQ(testing::run_git(base / "Sync/book", g + "config zazuv.movedFrom").status, 1);
  EXPECT_EQ(testing::run_git(base / "Sync/book", g + "fsck --full").status, 0);
}

}  // namespace
}  // namespace zazuv
