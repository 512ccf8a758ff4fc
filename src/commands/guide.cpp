// The guide command: builds or refreshes the built-in guide of a language
// in the profile's data folder and makes it the open project.
#include "commands/areas.hpp"
#include "commands/project_install.hpp"
#include "base/fs/disk_file_access.hpp"
#include "core/guide/guide.hpp"
#include "core/project/syncroot/syncroot.hpp"

namespace zazuv::commands::guide_area {

Reply open(Call& call) {
  Args args(call);
  auto lang = args.get<std::string>("lang");
  if (!args) return args.error();
  syncroot::load_onedrive_roots();
  const std::string picked(guide::pick_language(lang));
  auto profile_dir = lib::profile_data_dir(call.ctx.app.dirs);
  if (!profile_dir) return reply_error(profile_dir.error());
  Context* ctx = &call.ctx;
  return run_blocking(
      call, "the guide didn't open: {}",
      [dir = *profile_dir, picked]() -> Result<LoadedProject> {
        auto built = guide::build_guide(std::make_shared<DiskFileAccess>(), dir, picked);
        if (built) prepare_loaded(*built);
        return built;
      },
      [ctx](Result<LoadedProject> loaded) -> Reply {
        if (!loaded) return reply_error(std::move(loaded).error());
        return reply(install_open_project(*ctx, std::move(*loaded)));
      });
}

}  // namespace zazuv::commands::guide_area

namespace zazuv::commands {

void register_guide(CommandRegistry& r) { r.add("guide_open", guide_area::open); }

}  // namespace zazuv::commands
