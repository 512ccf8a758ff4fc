#include "shell/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace zazuv::lib {

namespace {

// The openers started so far and not yet reaped. The opener can live as long
// as the browser it starts, so nothing waits for it: each start reaps those
// that have ended since, and the ones left at exit go to init.
struct Openers {
  std::mutex mutex;
  std::vector<pid_t> running;

  void reap_ended() {
    std::erase_if(running, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  }
};

Openers& openers() {
  static Openers o;
  return o;
}

}  // namespace

std::expected<void, IoError> open_in_browser(std::string_view target) {
  const std::string arg(target);
  const char* argv[] = {"xdg-open", arg.c_str(), nullptr};
  Openers& o = openers();
  std::lock_guard lock(o.mutex);
  o.reap_ended();
  // The opener, and a program it runs in the foreground, get neither our
  // standard input nor output: in zazuv-ipc those carry the line protocol,
  // which their reads and messages would break. Standard error is kept.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", &files, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  o.running.push_back(pid);
  return {};
}

}  // namespace zazuv::lib
