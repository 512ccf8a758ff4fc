#pragma once
// The application handle: what every command receives besides its
// arguments (the folders, the event broadcaster and the runtime). Copies
// share everything.

#include <memory>

#include "shell/app_dirs.hpp"
#include "shell/events.hpp"
#include "shell/runtime.hpp"

namespace zazuv::lib {

struct App {
  AppDirs dirs;
  events::BroadcasterPtr events;
  std::shared_ptr<Runtime> runtime;
};

}  // namespace zazuv::lib
