// Statistics and target commands.
#include "commands/areas.hpp"
#include "core/project/records/project_defs_json.hpp"
#include "core/project/records/project_info.hpp"
#include "core/project/stats/session_stats.hpp"
#include "core/snapshot/project_file_setters.hpp"
#include "core/stats/stats_series.hpp"

namespace zazuv::commands::stats_area {

// The targets are read and checked before state_locked is entered, so a malformed argument never
// gets as far as the project. The lambda borrows them from this frame and must not be kept beyond
// the call.
Reply targets_set(Call& call) {
  Args args(call);
  auto targets = args.get<Targets>("targets");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return project::set_targets(p, targets); });
}

Reply session_status(Call& call) {
  Args args(call);
  auto mode = args.get<SessionMode>("mode");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return stats::session_status(p, mode); });
}

Reply series(Call& call) {
  Args args(call);
  // Read as an unsigned 32-bit number, so the range starts at 0; any further limit on the days is
  // left to stats::series, which gets the value as it came.
  auto days = args.get<std::uint32_t>("days");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return stats::series(p, days); });
}

}  // namespace zazuv::commands::stats_area

namespace zazuv::commands {

void register_stats(CommandRegistry& r) {
  using namespace stats_area;
  r.add("targets_set", targets_set);
  r.add("session_status", session_status);
  r.add("stats_series", series);
}

}  // namespace zazuv::commands
