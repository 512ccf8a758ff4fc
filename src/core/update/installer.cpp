/*
 * Writes the installer bytes to a new file in a folder made for this one run, then spawns it cut
 * off from the parent's session and standard streams. The child is not waited for: success means
 * only that the spawn worked, so the file has to stay on disk afterwards. Once the folder exists,
 * each failure goes through one lambda that removes it again.
 */
#include "core/update/installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/os_random.hpp"

extern char** environ;

namespace zazuv::update {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take fewer bytes than asked, so the rest goes round again: 10 bytes with 4 written
    // leave 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, UpdateFailure> start_installer(std::string_view bytes, std::string_view app_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(UpdateFailure::io);
  std::string folder = (tmp / fmt::format("{}-{}-updater-XXXXXX", app_name, os_random::hex(4))).string();
  // mkdtemp puts the real name into `folder` in place, so the path below must be built after it.
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(UpdateFailure::io);
  const fs::path file = fs::path(folder) / "installer";
  auto give_up = [&](UpdateFailure f) -> std::expected<fs::path, UpdateFailure> {
    fs::remove_all(folder, ec);
    return std::unexpected(f);
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return give_up(UpdateFailure::io);
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close runs even when the write failed, so the descriptor does not leak, and it comes before
  // the spawn because Linux refuses to execute a file that is still open for writing.
  if (::close(fd) != 0 || !written) return give_up(UpdateFailure::io);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int target : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = file.string();
  std::string passive(kPassiveArgument);
  char* argv[] = {path.data(), passive.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return give_up(UpdateFailure::install);
  return file;
}

}  // namespace zazuv::update
