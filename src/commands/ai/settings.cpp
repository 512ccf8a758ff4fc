#include "commands/ai/ai_areas.hpp"

namespace zazuv::commands {

void register_ai_settings(CommandRegistry&) {}

}  // namespace zazuv::commands
