#pragma once
// One registration function per command area: each enters the handlers of
// its commands. A listed command whose area does not enter it answers
// not_implemented.

#include "commands/command_table.hpp"

namespace zazuv::commands {

void register_project(CommandRegistry& r);
void register_guide(CommandRegistry& r);
void register_window(CommandRegistry& r);
void register_fonts(CommandRegistry& r);
void register_binder(CommandRegistry& r);
void register_docs(CommandRegistry& r);
void register_stats(CommandRegistry& r);
void register_history(CommandRegistry& r);
void register_search(CommandRegistry& r);
void register_collections(CommandRegistry& r);
void register_conflicts(CommandRegistry& r);
void register_revision(CommandRegistry& r);
void register_codex(CommandRegistry& r);
void register_names(CommandRegistry& r);
void register_family(CommandRegistry& r);
void register_boards(CommandRegistry& r);
void register_plot(CommandRegistry& r);
void register_timeline(CommandRegistry& r);
void register_compile(CommandRegistry& r);
void register_assets(CommandRegistry& r);
void register_import(CommandRegistry& r);
void register_themes(CommandRegistry& r);
void register_research(CommandRegistry& r);
void register_web_clip(CommandRegistry& r);
void register_updates(CommandRegistry& r);
void register_reports(CommandRegistry& r);
void register_packs(CommandRegistry& r);
void register_ai(CommandRegistry& r);

}  // namespace zazuv::commands
