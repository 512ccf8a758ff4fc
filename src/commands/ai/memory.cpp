#include "commands/ai/ai_areas.hpp"

namespace zazuv::commands {

void register_ai_memory(CommandRegistry&) {}

}  // namespace zazuv::commands
