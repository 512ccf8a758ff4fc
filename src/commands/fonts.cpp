// The fonts command: the installed font families, scanned once per run on
// the blocking pool and kept.
#include <mutex>

#include "commands/areas.hpp"
#include "shell/system_fonts.hpp"

namespace zazuv::commands::fonts_area {

struct KeptFonts {
  std::mutex mutex;  // guards `list`
  std::optional<std::vector<SystemFont>> list;
};

KeptFonts& kept() {
  static KeptFonts fonts;
  return fonts;
}

std::optional<std::vector<SystemFont>> kept_copy() {
  std::lock_guard lock(kept().mutex);
  return kept().list;
}

Reply list(Call& call) {
  if (auto copy = kept_copy()) return reply_value(*copy);
  return run_blocking(
      call, "font scan failed: {}", [] { return fonts::scan_system_fonts(); },
      [](std::vector<SystemFont> scanned) {
        std::lock_guard lock(kept().mutex);
        // Of two scans that finish together, the first kept wins.
        if (!kept().list) kept().list = std::move(scanned);
        return reply_value(*kept().list);
      });
}

}  // namespace zazuv::commands::fonts_area

namespace zazuv::commands {

void register_fonts(CommandRegistry& r) { r.add("fonts_list", fonts_area::list); }

}  // namespace zazuv::commands
