#include "base/fs/stream_write.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

namespace zazuv::posix {

namespace {

// SIGPIPE blocked on this thread for a scope; one raised meanwhile by our
// own write is taken away before the old mask comes back, so it is never
// delivered: the write's EPIPE says the same.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() {
    if (!sigismember(&old_, SIGPIPE)) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

}  // namespace

IoResult<void> write_stream(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> left;
  left.reserve(parts.size());
  for (std::string_view p : parts) {
    if (!p.empty()) left.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  PipeSignalHeld held;
  std::size_t first = 0;
  while (first < left.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, left.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An output left non-blocking by whoever started us: wait until it
      // takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return fail_io(IoError::from_errno(errno));
    }
    if (n == 0) return fail_io(IoError::make(IoKind::WriteZero, "nothing was written"));
    // Step past what went out; a part written in part is written on from
    // where it stopped.
    auto done = static_cast<std::size_t>(n);
    while (first < left.size() && done >= left[first].iov_len) {
      done -= left[first].iov_len;
      ++first;
    }
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return {};
}

}  // namespace zazuv::posix
