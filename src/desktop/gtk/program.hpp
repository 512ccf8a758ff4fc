#pragma once
// The desktop program's start-up: from the process entry to the running
// window event loop.

#include <functional>

#include "shell/app.hpp"

namespace zazuv::lib {

// What the set-up step runs besides building the window, filled in by the
// parts of the program that own them (the crash log, the clean-up of old
// update folders); an empty hook is skipped.
struct SetupHooks {
  // The updater service, registered last of the shell's services at
  // start-up, before the window exists; of the handle only the folders are
  // set by then.
  std::function<void(const App&)> register_updater;
  // Arms the crash log for this run (the first step of the set-up).
  std::function<void(const App&)> install_crash_log;
  // Starts the old-update clean-up on a thread of its own; called only
  // when ZAZUV_PROFILE is absent.
  std::function<void(const App&)> clean_old_updates;
};
SetupHooks& setup_hooks();

// Reads the profile, registers the shell's services, builds the context on
// a thread with an 8 MiB stack and runs the event loop; the exit status.
int run();

}  // namespace zazuv::lib
