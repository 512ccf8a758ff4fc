// The AI edit commands: suggestions placed into a document as marks, the
// resolved body saved, a version recorded, AI comments removed. Each runs on
// the blocking pool with the application state held for the whole
// operation, so two of them on one document run one after the other.
#include "commands/ai/ai_areas.hpp"
#include "commands/frame.hpp"
#include "core/ai/place/ai_edits.hpp"

namespace zazuv::commands::ai_edits_area {

// Wraps `work` so that the check for an open project and the work itself happen under one hold of
// the state lock; the project cannot be swapped between the two. The reply type is whatever `work`
// returns, which must therefore be constructible from an unexpected CoreError.
template <typename Work>
Reply on_pool_locked(Call& call, Work work) {
  return run_blocking(call, [state = call.ctx.state, work = std::move(work)]() mutable {
    using R = std::invoke_result_t<Work&, ProjectHandle&>;
    // Locked inside the pool task, so the thread that received the command does not wait for
    // another edit to finish.
    std::unique_lock lock = lock_state(*state);
    if (!state->project) return R(std::unexpected(CoreError::NoProject()));
    R result = work(*state->project->handle);
    // The result is complete by now, so the state is freed before it is handed back.
    lock.unlock();
    return result;
  });
}

// Arguments are read first and checked once, so a bad one is answered before any work is queued or
// the lock is taken.
Reply place(Call& call) {
  Args args(call);
  auto doc = args.get<std::string>("doc");
  auto base_hash = args.get<std::string>("baseHash");
  auto items = args.get<std::vector<AiPlaceItem>>("items");
  auto title = args.get<std::string>("title");
  auto range = args.get<std::optional<AiRange>>("range");
  if (!args) return args.error();
  return on_pool_locked(call, [doc = std::move(doc), base_hash = std::move(base_hash), items = std::move(items),
                               title = std::move(title), range](ProjectHandle& p) {
    return place::place_ai_items(p, doc, base_hash, items, title, range);
  });
}

// The base hash goes along with the new body, as in `place`, and `accepted` is passed on
// unchanged.
Reply resolve(Call& call) {
  Args args(call);
  auto doc = args.get<std::string>("doc");
  auto base_hash = args.get<std::string>("baseHash");
  auto body = args.get<std::string>("body");
  auto accepted = args.get<bool>("accepted");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return on_pool_locked(call, [doc = std::move(doc), base_hash = std::move(base_hash), body = std::move(body),
                               accepted, title = std::move(title)](ProjectHandle& p) {
    return place::resolve_ai_body(p, doc, base_hash, body, accepted, title);
  });
}

// Takes no document or base hash, only the title for the version.
Reply commit(Call& call) {
  Args args(call);
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return on_pool_locked(call,
                        [title = std::move(title)](ProjectHandle& p) { return place::commit_ai_version(p, title); });
}

Reply unmark(Call& call) {
  Args args(call);
  auto ids = args.get<std::vector<std::string>>("ids");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return on_pool_locked(call, [ids = std::move(ids), title = std::move(title)](ProjectHandle& p) {
    return place::unmark_ai_notes(p, ids, title);
  });
}

}  // namespace zazuv::commands::ai_edits_area

namespace zazuv::commands {

// The handlers' short names stay in their own namespace; the using directive reaches no further
// than this function.
void register_ai_edits(CommandRegistry& r) {
  using namespace ai_edits_area;
  r.add("ai_place", place);
  r.add("ai_resolve", resolve);
  r.add("ai_commit", commit);
  r.add("ai_unmark", unmark);
}

}  // namespace zazuv::commands
