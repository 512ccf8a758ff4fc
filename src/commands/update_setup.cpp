/*
 * Arms the crash log, sweeps stale installer folders from the temporary directory on a detached
 * thread, and holds the one UpdatePlatform through which the running program lends its window save
 * and exit.
 */
#include "commands/update_setup.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/report/crash_hook.hpp"
#include "core/update/stale_installers.hpp"
#include "shell/app_identity.hpp"

namespace zazuv::lib {

void install_crash_log(const App& app) { report::install_panic_hook(app_data_dir(app.dirs), kAppVersion); }

void clean_old_updates(const App&) {
  try {
    std::thread([] {
      // The error_code form keeps a missing temporary directory from throwing; an exception
      // leaving this thread would end the program.
      std::error_code ec;
      const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
      if (ec) return;
      const std::size_t n = update::remove_stale_installers(tmp, kAppName, update::kStaleInstallerAge);
      if (n > 0) util::warn(fmt::format("update: removed {} old update folder(s)", n));
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no clean-up: the next start tries again.
  }
}

}  // namespace zazuv::lib

namespace zazuv::lib {

UpdatePlatform& update_platform() {
  static UpdatePlatform platform;
  return platform;
}

}  // namespace zazuv::lib
