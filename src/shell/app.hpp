#pragma once
// The application handle: what every command receives besides its
// arguments (the folders, the event broadcaster, the runtime and the
// window). Copies share everything.

#include <memory>

#include "shell/app_dirs.hpp"
#include "shell/events.hpp"
#include "shell/runtime.hpp"

namespace zazuv::window {
class WindowEffects;
}

namespace zazuv::lib {

struct App {
  AppDirs dirs;
  events::BroadcasterPtr events;
  std::shared_ptr<Runtime> runtime;
  // The main window's backdrop, when there is a window (none in zazuv-ipc).
  std::shared_ptr<window::WindowEffects> window;
};

}  // namespace zazuv::lib
