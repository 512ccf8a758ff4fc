// The AI task commands (estimate, run with progress, cancel) and the
// per-project consent to send text to a provider.
#include <algorithm>
#include <memory>

#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_project_view.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "commands/ai/ai_task_support.hpp"
#include "commands/frame.hpp"
#include "core/ai/tasks/task_service.hpp"
#include "core/codex/create_entry.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::commands::ai_tasks_area {

// What an estimate and a run are both asked for.
struct TaskArgs {
  AiModelRef model;
  ai::AiTask task;
  std::optional<ai::AiThink> think;
};

// A failed read is not reported here: the failure stays in `args`, so the caller may read more
// arguments and must test `args` before it uses any of the returned fields.
TaskArgs read_task_args(Args& args) {
  // Braced members are read in order: the first bad one is the one reported.
  return TaskArgs{args.get<AiModelRef>("model"), args.get<ai::AiTask>("task"),
                  args.get<std::optional<ai::AiThink>>("think")};
}

Reply estimate(Call& call) {
  Args args(call);
  TaskArgs a = read_task_args(args);
  if (!args) return args.error();
  // The work gets its own copies of the app, the state pointer and the arguments, because it must
  // not depend on `call` or on this function's locals.
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state,
                             a = std::move(a)]() -> Result<ai::AiTaskEstimate> {
    AiProjectView open = TRY(ai_project_view(*state));
    auto ai = TRY(ai_service(app));
    return service::estimate_task(*ai, open.view, open.root, a.model, a.task, a.think);
  });
}

Reply run(Call& call) {
  Args args(call);
  TaskArgs a = read_task_args(args);
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  // `running` raises the count of long operations here, before the work starts, and lowers it when
  // the last copy of the lambda is destroyed, so an early error return is counted off as well. It
  // sits behind a shared_ptr because a LongOperation cannot be copied.
  return run_long(call, LongThread{"zazuv-ai-task", 0}, kRunBlockingFailed,
                  [app = call.ctx.app, state = call.ctx.state, a = std::move(a), job,
                   running = std::make_shared<LongOperation>()]() -> Result<ai::AiTaskAnswer> {
                    AiProjectView open = TRY(ai_project_view(*state));
                    auto ai = TRY(ai_service(app));
                    auto progress = [events = app.events](const ai::AiTaskProgress& p) {
                      emit_ai_progress(events, events::kAiTaskProgress, p);
                    };
                    return service::run_task(*ai, open.view, open.root, a.model, a.task, a.think, job, progress);
                  });
}

Reply cancel(Call& call) { return cancel_ai_job(call, &AiService::task_jobs); }

Result<std::string> open_project_id(AppState& state) {
  // The lock is held until the id has been read from the handle. The id is returned by value, so
  // the caller goes on without the lock.
  std::unique_lock lock = lock_state(state);
  if (!state.project) return std::unexpected(CoreError::NoProject());
  return project::info(*state.project->handle).project.id;
}

// A consent step that needs only the provider and the open project's id.
template <typename Step>
Reply consent_step(Call& call, Step step) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state, provider, step]() -> Result<AiConsent> {
    // The service is asked for first, so when there is neither a service nor an open project, the
    // service's error is the one returned. `grant` does it the other way round.
    auto ai = TRY(ai_service(app));
    std::string id = TRY(open_project_id(*state));
    return step(*ai, id, provider);
  });
}

Reply consent(Call& call) { return consent_step(call, service::consent_of); }

Reply grant(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  auto sends = args.get<std::vector<AiSend>>("sends");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state, provider,
                             sends = std::move(sends)]() -> Result<AiConsent> {
    std::string id;
    bool lore = false;
    {
      // One lock covers both the entry list and the id, so they belong to the same project even if
      // another one is opened right after. The block ends before the service is fetched, so the
      // consent is stored without holding the project slot.
      std::unique_lock lock = lock_state(*state);
      if (!state->project) return std::unexpected(CoreError::NoProject());
      ProjectHandle& handle = *state->project->handle;
      auto entries = codex::list_entries(handle);
      // One lore entry is enough: three entries of which one is lore give true, and an empty codex
      // gives false.
      lore = std::any_of(entries.begin(), entries.end(), [](const CodexEntry& e) { return e.kind == CodexKind::lore; });
      id = project::info(handle).project.id;
    }
    auto ai = TRY(ai_service(app));
    return service::grant_consent(*ai, id, provider, sends, lore);
  });
}

Reply revoke(Call& call) { return consent_step(call, service::revoke_consent); }

}  // namespace zazuv::commands::ai_tasks_area

namespace zazuv::commands {

void register_ai_tasks(CommandRegistry& r) {
  using namespace ai_tasks_area;
  r.add("ai_task_estimate", estimate);
  r.add("ai_task_run", run);
  r.add("ai_task_cancel", cancel);
  r.add("ai_consent", consent);
  r.add("ai_consent_grant", grant);
  r.add("ai_consent_revoke", revoke);
}

}  // namespace zazuv::commands
