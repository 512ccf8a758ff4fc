/*
 * Tests the warm-up that reads a project's files ahead of use: `collect_files` picks the paths
 * under a root, and `read_ahead` spreads a list of paths over workers and reports progress. The
 * first test builds a real tree in a temporary directory; the others pass `read_ahead` a list
 * directly. The progress callback can run on several workers at once, so the state it shares with
 * the test is atomic or under a lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/fs/disk_file_access.hpp"
#include "core/project/lifecycle/warm.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::warm {
namespace {

// Makes the paths relative to the root, with forward slashes, so they compare with literals
// wherever the temporary directory lies. The order is kept and thereby checked too.
std::vector<std::string> relative(const std::vector<std::filesystem::path>& files, const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(std::filesystem::relative(f, root).generic_string());
  return out;
}

TEST(Warm, CollectsOnlyTheProjectsTextFilesAndNeverFollowsLinks) {
  testing::TempDir tmp;
  const auto& r = tmp.path();
  for (const char* f : {"zazuv.yaml", "collections.yml", "notes.txt", "manuscript/A.md", "manuscript/Part/Chapter.MD",
                        "manuscript/Part/_folder.yaml", "manuscript/.hidden.md", "manuscript/b.md.zazuv-tmp",
                        "manuscript/cover.png", "trash/old.markdown", "codex/characters/Ann.md",
                        "research/clip.md", "research/data.yaml", ".zazuv/stats/dev.csv", ".zazuv/cache/x.md",
                        ".git/HEAD.md", "templates/scene.md", "other/x.md"}) {
    testing::put_file(r / f, "text");
  }
  // The size limit is inclusive: a file of exactly kMaxWarmBytes is collected, one byte more
  // leaves it out.
  testing::put_file(r / "manuscript/big.md", std::string(kMaxWarmBytes + 1, 'x'));
  testing::put_file(r / "manuscript/edge.md", std::string(kMaxWarmBytes, 'x'));
  testing::put_file(tmp / "outside/secret.md", "outside");
  std::filesystem::create_directory_symlink(tmp / "outside", r / "manuscript/linked");
  std::filesystem::create_symlink(tmp / "outside/secret.md", r / "manuscript/link.md");
  DiskFileAccess fa;
  EXPECT_EQ(relative(collect_files(fa, r), r),
            (std::vector<std::string>{".zazuv/stats/dev.csv", "codex/characters/Ann.md", "collections.yml",
                                      "manuscript/A.md", "manuscript/Part/Chapter.MD", "manuscript/Part/_folder.yaml",
                                      "manuscript/edge.md", "research/clip.md", "trash/old.markdown", "zazuv.yaml"}));
}

TEST(Warm, ReadAheadSharesTheFilesAndReportsEachOne) {
  testing::TempDir tmp;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(tmp / ("f" + std::to_string(i) + ".md"));
    testing::put_file(files.back(), "x");
  }
  files.push_back(tmp / "missing.md");  // a read error is ignored
  DiskFileAccess fa;
  std::atomic<std::size_t> calls{0}, last_total{0};
  // Indexed by the done count, which runs from 1 to 4, so slot 0 has to stay at zero.
  std::vector<std::size_t> seen(5, 0);
  std::mutex m;
  auto progress = [&](std::size_t done, std::size_t total) {
    std::lock_guard lock(m);
    ++calls;
    last_total = total;
    ++seen[done];
  };
  // The result is the requested number held between 1 and the number of files: 16 for four files
  // gives 4, 16 for none gives 1, 0 gives 1, and 2 stays 2.
  EXPECT_EQ(read_ahead(fa, files, 16, progress), 4u);
  EXPECT_EQ(calls, 4u);
  EXPECT_EQ(last_total, 4u);
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 1, 1, 1}));  // each count once
  EXPECT_EQ(read_ahead(fa, {}, 16, progress), 1u);
  EXPECT_EQ(read_ahead(fa, files, 0, progress), 1u);
  EXPECT_EQ(read_ahead(fa, files, 2, nullptr), 2u);
}

TEST(Warm, AFaultOfAWorkerReachesTheCallerAfterAllStopped) {
  testing::TempDir tmp;
  std::vector<std::filesystem::path> files(8, tmp / "x.md");
  DiskFileAccess fa;
  std::atomic<int> calls{0};
  auto progress = [&](std::size_t, std::size_t) {
    ++calls;
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(read_ahead(fa, files, 4, progress), std::runtime_error);
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), 4);  // each worker stops at its own fault
}

}  // namespace
}  // namespace zazuv::warm
