// The colour theme commands: the themes folder of the configuration folder,
// outside every project. They run in the command task and take no lock.
#include "base/fs/disk_file_access.hpp"
#include "commands/areas.hpp"
#include "core/themes/themes.hpp"
#include "shell/app_dirs.hpp"

namespace zazuv::commands::themes_area {

Reply list(Call& call) {
  auto dir = lib::themes_dir(call.ctx.app.dirs);
  if (!dir) return reply_error(dir.error());
  return reply(themes::list(DiskFileAccess(), *dir));
}

Reply import(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  auto replace = args.get<bool>("replace");
  if (!args) return args.error();
  auto dir = lib::themes_dir(call.ctx.app.dirs);
  if (!dir) return reply_error(dir.error());
  return reply(themes::import_theme(DiskFileAccess(), *dir, path, replace));
}

Reply remove(Call& call) {
  Args args(call);
  auto file = args.get<std::string>("file");
  if (!args) return args.error();
  auto dir = lib::themes_dir(call.ctx.app.dirs);
  if (!dir) return reply_error(dir.error());
  return reply(themes::remove_theme(DiskFileAccess(), *dir, file));
}

}  // namespace zazuv::commands::themes_area

namespace zazuv::commands {

void register_themes(CommandRegistry& r) {
  using namespace themes_area;
  r.add("themes_list", list);
  r.add("theme_import", import);
  r.add("theme_remove", remove);
}

}  // namespace zazuv::commands
