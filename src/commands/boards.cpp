// The boards commands: not built yet; each answers not_implemented until its
// handlers are entered here.
#include "commands/areas.hpp"

namespace zazuv::commands {

void register_boards(CommandRegistry&) {}

}  // namespace zazuv::commands
