#include "base/fs/stream_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zazuv::posix {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_read() {
    ::close(fd[0]);
    fd[0] = -1;
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(StreamWriteTest, PartsLargerThanThePipeGoOutWholeAndInOrder) {
  Pipe p;
  // A small pipe that does not block: the writes come back short or full,
  // and go on.
  ::fcntl(p.fd[1], F_SETPIPE_SZ, 4096);
  ::fcntl(p.fd[1], F_SETFL, ::fcntl(p.fd[1], F_GETFL) | O_NONBLOCK);
  const std::string a(300000, 'a');
  const std::string b(5, 'b');
  const std::string c(200000, 'c');
  std::string got;
  std::thread reader([&] { got = read_all(p.fd[0]); });
  const std::string_view parts[] = {a, "", b, c, "\n"};
  auto w = write_stream(p.fd[1], parts);
  ::close(p.fd[1]);
  p.fd[1] = -1;
  reader.join();
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(got, a + b + c + "\n");
}

TEST(StreamWriteTest, AGoneReaderIsAnErrorNotASignal) {
  Pipe p;
  p.close_read();
  // The default action of SIGPIPE would end this test program.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  const std::string_view parts[] = {"line", "\n"};
  auto w = write_stream(p.fd[1], parts);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, IoKind::BrokenPipe);
  // Nothing is left pending for the thread either.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace zazuv::posix
