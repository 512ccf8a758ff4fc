/*
 * Builds the table that leads from a command's name to its handler. Each area's register function
 * calls `add`, which turns the name into a slot index through the command table. The result is
 * handed out as const, so handlers are entered only while it is built.
 */
#include "commands/areas.hpp"
#include "commands/command_table.hpp"

#include <fmt/format.h>

namespace zazuv::commands {

bool CommandRegistry::add(std::string_view name, Handler handler) {
  auto index = command_index(name);
  // A taken slot keeps its first handler; a second `add` of the same name changes nothing and
  // returns false.
  if (!index || handlers_[*index] || name == kPointerShow) {
    util::warn(fmt::format("command {} not registered: not listed or taken", name));
    return false;
  }
  handlers_[*index] = handler;
  return true;
}

const CommandRegistry& registry() {
  // Built on the first call; C++ makes other threads wait until this initialisation is done.
  static const CommandRegistry built = [] {
    CommandRegistry r;
    register_project(r);
    register_guide(r);
    register_window(r);
    register_fonts(r);
    register_binder(r);
    register_docs(r);
    register_stats(r);
    register_history(r);
    register_search(r);
    register_collections(r);
    register_conflicts(r);
    register_revision(r);
    register_codex(r);
    register_names(r);
    register_family(r);
    register_boards(r);
    register_plot(r);
    register_timeline(r);
    register_compile(r);
    register_assets(r);
    register_import(r);
    register_themes(r);
    register_research(r);
    register_web_clip(r);
    register_updates(r);
    register_reports(r);
    register_packs(r);
    register_ai(r);
    return r;
  }();
  return built;
}

}  // namespace zazuv::commands
