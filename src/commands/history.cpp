// The history commands: not built yet; each answers not_implemented until
// its handlers are entered here.
#include "commands/areas.hpp"
#include "commands/project_install.hpp"

namespace zazuv::commands {

// No history is opened yet: the project works without one.
void open_project_history(Context&, ProjectHandle&, const history::CheckpointSchedule&) {}

void register_history(CommandRegistry&) {}

}  // namespace zazuv::commands
