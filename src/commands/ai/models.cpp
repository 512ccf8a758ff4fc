#include "commands/ai/ai_areas.hpp"

namespace zazuv::commands {

void register_ai_models(CommandRegistry&) {}

}  // namespace zazuv::commands
