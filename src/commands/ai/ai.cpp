// The AI commands, entered by area: settings and keys, sign-in, models,
// tasks and consent, suggested edits, story memory, codex suggestions and
// the MCP set-up information. A command its area does not enter yet
// answers not_implemented.
#include "commands/areas.hpp"
#include "commands/ai/ai_areas.hpp"

namespace zazuv::commands {

void register_ai(CommandRegistry& r) {
    register_ai_settings(r);
    register_ai_signin(r);
    register_ai_models(r);
    register_ai_tasks(r);
    register_ai_edits(r);
    register_ai_memory(r);
    register_ai_codex(r);
}

}  // namespace zazuv::commands
