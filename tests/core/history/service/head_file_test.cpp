// How a file on disk stands to the newest version's file at its path: the
// comparison the deletions make before removing a file for good.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/history/service/history_fixture.hpp"
#include "core/project/project_files.hpp"

namespace zazuv {
namespace {

using history::HeadMatch;
using testing::HistoryProject;
using testing::put_file;

// Bytes that differ from piece to piece, over several pieces of a read.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return out;
}

TEST(HistoryHeadFile, ComparesSizeThenTheBlobIdOfThePiecesAndNeverReadsAPipe) {
  HistoryProject p;
  const std::filesystem::path dir = p.root() / "research";
  std::filesystem::create_directories(dir);
  const std::string big = patterned(300'000);
  put_file(dir / "big.bin", big);
  put_file(dir / "late.bin", big);
  put_file(dir / "same-size.txt", "version one\n");
  put_file(dir / "grown.txt", "short\n");
  put_file(dir / "pipe", "a file once\n");
  put_file(dir / "gone.txt", "here once\n");
  ASSERT_TRUE(p.checkpoint());

  std::string late = big;
  late.back() = static_cast<char>(late.back() + 1);  // in the last piece
  put_file(dir / "late.bin", late);
  put_file(dir / "same-size.txt", "version two\n");
  put_file(dir / "grown.txt", "short, then longer\n");
  put_file(dir / "new.txt", "never checkpointed\n");
  std::filesystem::remove(dir / "gone.txt");
  std::filesystem::remove(dir / "pipe");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Bytes waiting in the pipe stay there unless something reads it.
  const int pipe_fd = ::open((dir / "pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(pipe_fd, 0);
  ASSERT_EQ(::write(pipe_fd, "waiting", 7), 7);

  struct Case {
    std::string path;
    HeadMatch want;
  };
  const Case cases[] = {
      {"research/big.bin", HeadMatch::same},        {"research/late.bin", HeadMatch::differs},
      {"research/same-size.txt", HeadMatch::differs}, {"research/grown.txt", HeadMatch::differs},
      {"research/new.txt", HeadMatch::differs},     {"research/pipe", HeadMatch::differs},
      {"research/gone.txt", HeadMatch::gone},
  };
  {
    StoreGuard store = project::lock_store_via_handle(p.handle());
    for (const Case& c : cases) {
      auto got = history::head_holds_file(p.handle(), store->files, c.path);
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.path;
    }
  }
  char buf[16] = {};
  EXPECT_EQ(::read(pipe_fd, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "waiting");
  ::close(pipe_fd);

  // Without a history nothing is held.
  HistoryProject none(false);
  put_file(none.root() / "a.txt", "a\n");
  StoreGuard store = project::lock_store_via_handle(none.handle());
  EXPECT_EQ(history::head_holds_file(none.handle(), store->files, "a.txt").value(), HeadMatch::differs);
}

}  // namespace
}  // namespace zazuv
