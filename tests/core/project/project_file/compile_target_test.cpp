/*
 * Tests which output paths `check_compile_target` accepts for a compiled file. The fixture builds
 * a small project on disk beside an `out` folder, and `refusal` turns each result into one string,
 * so a case is just a path and its expected text. The cases cover free places, the project's own
 * folders and files, and ways to reach those through `..` or symbolic links, which is why real
 * directories are needed.
 */
#include "core/project/project_file/compile_target.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace zazuv::project {
namespace {

namespace fs = std::filesystem;

class CompileTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests in one process share
    // the path, so each depends on TearDown having removed the tree of the one before.
    base_ = fs::temp_directory_path() / ("zazuv-compile-" + std::to_string(::getpid()));
    root_ = base_ / "book";
    for (const char* d : {"manuscript/part", "trash", "codex", "templates", ".git", ".zazuv", "_assets", "research"})
      fs::create_directories(root_ / d);
    fs::create_directories(base_ / "out");
    std::ofstream(root_ / "zazuv.yaml") << "id: p\n";
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string refusal(const fs::path& out) {
    auto r = check_compile_target(root_, out);
    return r ? std::string("accepted") : r.error().message();
  }

  fs::path base_, root_;
};

TEST_F(CompileTargetTest, AcceptsAFileOutsideTheProjectContent) {
  EXPECT_EQ(refusal(base_ / "out" / "book.pdf"), "accepted");
  // Neither `not-yet` nor `made` exists, so the parent folders of a target need not be there when
  // it is checked.
  EXPECT_EQ(refusal(base_ / "not-yet" / "made" / "book.pdf"), "accepted");
  EXPECT_EQ(refusal(root_ / "book.pdf"), "accepted");
  EXPECT_EQ(refusal(root_ / "exports" / "book.epub"), "accepted");
}

// A path below a project folder "can't go inside" it, while the folder itself or a project file at
// the root can't be replaced. `manuscript/part` is a folder too, but lies below manuscript/ and
// gets the first wording. collections.yaml and timeline.yaml are refused although SetUp doesn't
// create them: the name decides.
TEST_F(CompileTargetTest, RefusesTheProjectsFoldersAndFiles) {
  struct Case {
    fs::path out;
    std::string message;
  };
  // The NUL case needs its explicit length, 13 + 1 + 3 = 17, because a string built from the bare
  // literal would end at the NUL.
  const Case cases[] = {
      {"book.pdf", "invalid request: not an absolute file path: book.pdf"},
      {"/", "invalid request: not an absolute file path: /"},
      {root_ / "manuscript" / "book.pdf", "invalid request: a compiled file can't go inside the project's manuscript/ folder"},
      {root_ / "manuscript" / "part" / "x.md", "invalid request: a compiled file can't go inside the project's manuscript/ folder"},
      {root_ / "out" / ".." / "trash" / "x.pdf", "invalid request: a compiled file can't go inside the project's trash/ folder"},
      {root_ / "codex" / "x.pdf", "invalid request: a compiled file can't go inside the project's codex/ folder"},
      {root_ / "templates" / "x.pdf", "invalid request: a compiled file can't go inside the project's templates/ folder"},
      {root_ / ".git" / "HEAD", "invalid request: a compiled file can't go inside the project's .git/ folder"},
      {root_ / ".zazuv" / "stats" / "a.csv", "invalid request: a compiled file can't go inside the project's .zazuv/ folder"},
      {root_ / "_assets" / "cover.png", "invalid request: a compiled file can't go inside the project's _assets/ folder"},
      {root_ / "zazuv.yaml", "invalid request: a compiled file can't replace the project's zazuv.yaml"},
      {root_ / "collections.yaml", "invalid request: a compiled file can't replace the project's collections.yaml"},
      {root_ / "timeline.yaml", "invalid request: a compiled file can't replace the project's timeline.yaml"},
      {root_ / "research" / "_folder.yaml", "invalid request: a compiled file can't go inside the project's research/ folder"},
      {root_ / "research" / "notes.md", "invalid request: a compiled file can't go inside the project's research/ folder"},
      {root_ / "_assets", "invalid request: a compiled file can't replace the project's _assets/ folder"},
      {root_ / "manuscript", "invalid request: a compiled file can't replace the project's manuscript/ folder"},
      {root_ / "manuscript" / "part", "invalid request: a compiled file can't go inside the project's manuscript/ folder"},
      {std::string("/tmp/book.pdf\0.md", 17), "invalid request: a path cannot hold a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.out), c.message) << c.out;
}

TEST_F(CompileTargetTest, LinksAreFollowedOnBothSides) {
  fs::create_directory_symlink(root_ / "manuscript", base_ / "out" / "via-link");
  EXPECT_EQ(refusal(base_ / "out" / "via-link" / "book.pdf"),
            "invalid request: a compiled file can't go inside the project's manuscript/ folder");
  fs::create_symlink(root_ / "zazuv.yaml", base_ / "out" / "book.pdf");
  EXPECT_EQ(refusal(base_ / "out" / "book.pdf"), "invalid request: a compiled file can't replace the project's zazuv.yaml");
  // Now the root is given through a link and the target by its real path. Unless both are
  // resolved, they share no common prefix and the codex/ file would look like one outside the
  // project.
  fs::create_directory_symlink(root_, base_ / "alias");
  EXPECT_EQ(check_compile_target(base_ / "alias", root_ / "codex" / "x.pdf").error().message(),
            "invalid request: a compiled file can't go inside the project's codex/ folder");
}

}  // namespace
}  // namespace zazuv::project
