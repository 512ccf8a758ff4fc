// The window command: the translucent backdrop behind the main window.
#include "commands/areas.hpp"
#include "shell/window_effects.hpp"

namespace zazuv::commands::window_area {

Reply vibrancy_set(Call& call) {
  Args args(call);
  auto effect = args.get<VibrancyEffect>("effect");
  auto dark = args.get<bool>("dark");
  if (!args) return args.error();
  const std::uint32_t build = window::os_build_number();
  const bool transparency = window::transparency_enabled();
  // The choice rests on the system build, the wanted effect and the transparency setting, and is
  // made before the window is touched; dark plays no part in it and goes only to apply_vibrancy.
  // The setting is asked for on each call.
  const window::VibrancyChoice choice = window::pick_vibrancy(build, effect, transparency);
  return reply_value(window::apply_vibrancy(call.ctx.app.window.get(), choice, dark));
}

}  // namespace zazuv::commands::window_area

namespace zazuv::commands {

void register_window(CommandRegistry& r) { r.add("window_vibrancy_set", window_area::vibrancy_set); }

}  // namespace zazuv::commands
