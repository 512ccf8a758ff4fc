// The conflict commands: listing, reading and comparing the conflict
// copies of the open project, acknowledging their notices, and resolving
// them guarded by a comparison or not. All work on a copied handle; the
// conflict core takes the history and store locks itself.
#include "commands/areas.hpp"
#include "commands/frame.hpp"
#include "core/conflicts/resolve/conflict_compare.hpp"
#include "core/conflicts/resolve/resolve.hpp"
#include "core/project/conflicts/conflict_list.hpp"

namespace zazuv::commands::conflicts_area {

using Instance = std::optional<std::string>;

// Takes no arguments, so no Args is made. with_handle copies the handle under a short lock and
// runs the lambda after releasing it; when there is no handle to copy, its error is the reply and
// the lambda never runs.
Reply list(Call& call) {
  return with_handle(call, [](ProjectHandle& p) { return conflicts::list_conflicts(p); });
}

Reply open(Call& call) {
  Args args(call);
  auto instance = args.get<std::string>("instance");
  // Every key is asked for before this check. An ArgsProbe notes the keys and makes each read
  // fail, so a key read further down would go unnoted, and a probed handler has to stop here
  // before it reaches the project.
  if (!args) return args.error();
  // with_handle calls the lambda before it returns, so the lambda can borrow the locals by
  // reference.
  return with_handle(call, [&](ProjectHandle& p) { return conflicts::open_conflicts(p, instance); });
}

// The instance may be left out here, as in resolve, and then reaches the core as an empty
// optional; the other handlers that take an instance require it.
Reply read(Call& call) {
  Args args(call);
  auto instance = args.get<Instance>("instance");
  auto id = args.get<std::string>("id");
  auto granularity = args.get<DiffGranularity>("granularity");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return conflicts::read_conflict(p, instance, id, granularity); });
}

Reply compare(Call& call) {
  Args args(call);
  auto instance = args.get<std::string>("instance");
  auto id = args.get<std::string>("id");
  auto granularity = args.get<DiffGranularity>("granularity");
  if (!args) return args.error();
  return with_handle(call,
                     [&](ProjectHandle& p) { return conflicts::compare_conflict(p, instance, id, granularity); });
}

Reply acknowledge(Call& call) {
  Args args(call);
  auto instance = args.get<std::string>("instance");
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return conflicts::acknowledge_conflict(p, instance, id); });
}

// Takes no revision, unlike choose and discard, so the caller names only the conflict and the
// resolution.
Reply resolve(Call& call) {
  Args args(call);
  auto instance = args.get<Instance>("instance");
  auto id = args.get<std::string>("id");
  auto resolution = args.get<Resolution>("resolution");
  if (!args) return args.error();
  return with_handle(call,
                     [&](ProjectHandle& p) { return conflicts::resolve_conflict(p, instance, id, resolution); });
}

// Fetches the handle itself because with_handle would turn a missing project into an error reply;
// here it has to be a successful reply that carries a refusal.
Reply choose(Call& call) {
  Args args(call);
  auto instance = args.get<std::string>("instance");
  auto id = args.get<std::string>("id");
  auto revision = args.get<std::string>("revision");
  auto resolution = args.get<Resolution>("resolution");
  auto prepared_only = args.get<std::optional<bool>>("preparedOnly");
  if (!args) return args.error();
  auto handle = project_handle(*call.ctx.state);
  // With no project the choice is refused like one made on a stale view.
  if (!handle)
    return reply_value(ConflictOutcome{ConflictOutcome::Refused{instance, RefusalReason::wrong_open}});
  // preparedOnly left out or false goes on to choose_version; only an explicit true ends at
  // prepare_choice.
  if (prepared_only.value_or(false))
    return reply_value(conflicts::prepare_choice(**handle, instance, id, revision, resolution));
  return reply_value(conflicts::choose_version(**handle, instance, id, revision, resolution));
}

Reply discard(Call& call) {
  Args args(call);
  auto instance = args.get<std::string>("instance");
  auto id = args.get<std::string>("id");
  auto revision = args.get<std::string>("revision");
  auto resolution = args.get<Resolution>("resolution");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) {
    return conflicts::discard_conflict(p, instance, id, revision, resolution);
  });
}

}  // namespace zazuv::commands::conflicts_area

namespace zazuv::commands {

// The names must match the command table byte for byte, while the order of these lines is free. A
// listed name that gets no handler answers not_implemented.
void register_conflicts(CommandRegistry& r) {
  using namespace conflicts_area;
  r.add("conflicts_list", list);
  r.add("conflict_read", read);
  r.add("conflict_resolve", resolve);
  r.add("conflicts_open", open);
  r.add("conflict_compare", compare);
  r.add("conflict_acknowledge", acknowledge);
  r.add("conflict_choose", choose);
  r.add("conflict_discard", discard);
}

}  // namespace zazuv::commands
