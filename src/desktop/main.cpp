// zazuv: the desktop program. The process entry hands over at once to the
// backend's run function; the program reads no arguments of its own.
#include "commands/update_setup.hpp"
#include "desktop/gtk/program.hpp"

int main() {
  zazuv::lib::SetupHooks& hooks = zazuv::lib::setup_hooks();
  hooks.install_crash_log = zazuv::lib::install_crash_log;
  hooks.clean_old_updates = zazuv::lib::clean_old_updates;
  return zazuv::lib::run();
}
