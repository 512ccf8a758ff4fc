#pragma once
// The AI command areas, one file each under commands/ai/.

#include "commands/command_table.hpp"

namespace zazuv::commands {

void register_ai_settings(CommandRegistry& r);  // ai_overview, ai_settings_set, ai_key_*
void register_ai_signin(CommandRegistry& r);    // ai_signin, ai_signin_cancel, ai_signout
void register_ai_models(CommandRegistry& r);    // ai_models, ai_openrouter_hosts, ai_test
void register_ai_tasks(CommandRegistry& r);     // ai_task_*, ai_consent*
void register_ai_edits(CommandRegistry& r);     // ai_place, ai_resolve, ai_commit, ai_unmark
void register_ai_memory(CommandRegistry& r);    // ai_memory_*
void register_ai_codex(CommandRegistry& r);     // ai_codex_*, ai_mcp_info

}  // namespace zazuv::commands
