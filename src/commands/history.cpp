// The history commands: the history's state, its versions, the documents a
// version changed, checkpoints and snapshots on request, comparisons and
// restores. All work on a copied handle; the history core takes its own
// locks.
#include "commands/areas.hpp"
#include "commands/project_install.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/history/service/history_service.hpp"
#include "core/history/service/queries.hpp"
#include "core/history/service/restore.hpp"
#include "shell/checkpoint_schedule.hpp"

namespace zazuv::commands::history_area {

Reply status(Call& call) {
  return with_handle(call, [](ProjectHandle& p) { return history::read_status(p); });
}

// The id is optional, so a call for no particular document reaches list_versions with an empty
// optional.
Reply list(Call& call) {
  Args args(call);
  auto id = args.get<std::optional<std::string>>("id");
  if (!args) return args.error();
  // The lambda borrows the arguments by reference, as the handlers below do too, so with_handle
  // has to run it before this function returns. Work put off until later would need copies.
  return with_handle(call, [&](ProjectHandle& p) { return history::list_versions(p, id); });
}

Reply changes(Call& call) {
  Args args(call);
  auto version = args.get<std::string>("version");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return history::list_changes(p, version); });
}

Reply checkpoint(Call& call) {
  Args args(call);
  auto reason = args.get<CheckpointReason>("reason");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return history::make_checkpoint(p, reason); });
}

Reply snapshot(Call& call) {
  Args args(call);
  auto title = args.get<std::optional<std::string>>("title");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return history::make_snapshot(p, title); });
}

Reply compare(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto from = args.get<std::string>("from");
  auto to = args.get<std::optional<std::string>>("to");
  auto granularity = args.get<DiffGranularity>("granularity");
  // One check after the four reads covers them all, and a bad call ends here before the project's
  // handle is asked for.
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return history::compare_versions(p, id, from, to, granularity); });
}

Reply restore(Call& call) {
  Args args(call);
  auto id = args.get<std::optional<std::string>>("id");
  auto version = args.get<std::string>("version");
  if (!args) return args.error();
  // Held as a local until with_handle has returned, so it spans the whole restore. It comes after
  // the argument check, so a rejected call never starts a long operation.
  LongOperation running;
  return with_handle(call, [&](ProjectHandle& p) { return history::restore_version(p, id, version); });
}

}  // namespace zazuv::commands::history_area

namespace zazuv::commands {

// Starts from the options made for the repos folder and replaces only the idle and interval
// values. prepare_project_history builds its options here too, so the early preparation and the
// later opening follow the same rules.
history::HistoryOptions history_options(const history::CheckpointSchedule& schedule) {
  history::HistoryOptions options = history::new_checkpoint_schedule(schedule.repos_dir);
  options.idle = schedule.idle;
  options.interval = schedule.interval;
  return options;
}

// An empty prepared value is passed on as it is, which is the case when nothing was readied beside
// the load.
void open_project_history(Context&, ProjectHandle& handle, const history::CheckpointSchedule& schedule,
                          std::optional<history::PreparedHistory> prepared) {
  history::open_history(handle, history_options(schedule), std::move(prepared));
}

void register_history(CommandRegistry& r) {
  using namespace history_area;
  r.add("history_status", status);
  r.add("history_list", list);
  r.add("history_changes", changes);
  r.add("history_checkpoint", checkpoint);
  r.add("history_snapshot", snapshot);
  r.add("history_compare", compare);
  r.add("history_restore", restore);
}

}  // namespace zazuv::commands
