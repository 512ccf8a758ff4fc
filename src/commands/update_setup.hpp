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
