#pragma once
// Lets the process open only a few more files while it lives, so that the
// next opening after those fails with "too many open files".

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace zazuv::testing {

class FewFiles {
 public:
  explicit FewFiles(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    // The lowest free numbers are handed out first: the limit goes just past
    // the last of the next `spare` of them.
    std::vector<int> taken;
    for (int i = 0; i < spare; ++i) taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    struct rlimit few = before_;
    few.rlim_cur = static_cast<rlim_t>(taken.back() + 1);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &few);
  }
  ~FewFiles() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  FewFiles(const FewFiles&) = delete;
  FewFiles& operator=(const FewFiles&) = delete;

 private:
  struct rlimit before_ {};
};

}  // namespace zazuv::testing
