#pragma once
// The start-up steps of the update area that both programs run: arming the
// crash log, and the clean-up of old installer folders.

#include "shell/app.hpp"

namespace zazuv::lib {

// The crash log of this run goes to the update folder of the running
// profile, its lines carrying this build's version.
void install_crash_log(const App& app);
// Starts the clean-up of old installer folders on a thread of its own
// (detached; it touches only the temporary folder).
void clean_old_updates(const App& app);

}  // namespace zazuv::lib

#include <functional>

namespace zazuv::lib {

// What the update installation needs of the program it runs in.
struct UpdatePlatform {
  // Saves every window-state property; false when that failed. Empty: no
  // window (zazuv-ipc).
  std::function<bool()> save_window;
  // Ends the program once the installer runs: the program's own orderly
  // exit. Empty: the output is flushed and the process ends at once.
  std::function<void()> exit_for_install;
};
UpdatePlatform& update_platform();

}  // namespace zazuv::lib
