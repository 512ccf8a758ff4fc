/*
 * Prepares everything a task or memory build needs from the service, then hands the work to the
 * task and memory functions. Preparing, estimating and running a task all go through plan_with, so
 * they plan from the same kinds of input. Running operations take their guard first, register the
 * job next and load the settings after that, and the guards hold until the function returns. Model
 * calls go through a closure that refers to a local target, which has to stay alive for the whole
 * run.
 */
#include "core/ai/tasks/task_service.hpp"

#include "core/ai/engine/driver.hpp"
#include "core/ai/tasks/codex_suggest.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/tasks/task_run.hpp"

namespace zazuv::service {
namespace {

// The caller passes in the settings it loaded, so the plan and the caller's later consent and
// context checks rest on the same copy. A planning error is returned before the thinking choice is
// applied.
Result<tasks::TaskPlan> plan_with(AiService& service, const AiFile& settings, const ai::ProjectView& view,
                                  const std::filesystem::path& root, const AiModelRef& model, const ai::AiTask& task,
                                  std::optional<ai::AiThink> think) {
  memory::CurrentMemories memories = memory::collect_current_memories(*service.files, root, view);
  tasks::TaskInputs in;
  in.current = std::move(memories.current);
  in.all = std::move(memories.all);
  in.dismissed = codex_suggest::load_dismissed(*service.files, root);
  in.model = model.model;
  in.context_size = context_window(service, model, settings);
  in.candidates = codex_suggest::find_unknown_names;
  tasks::TaskPlan plan = TRY(tasks::plan_task(task, view, in));
  tasks::apply_think(plan, think);
  return plan;
}

// What the target's driver answers for one prompt, watching the job's flag.
ai::ModelCall call_through(const ModelTarget& target, const CancelFlag& flag) {
  // The target is captured by reference and must outlive the returned call; the flag is captured
  // by copy. The flag passed at call time is ignored in favour of the captured one.
  return [&target, flag](const ModelPrompt& prompt, const ai::CancelFlag&) -> ai::ModelResult {
    return engine::run_request(target, prompt, flag);
  };
}

// The needed sends differ by operation: the plan's for a task, memory::sends for a memory build.
// Whether the view has lore also goes into the check.
std::vector<AiSend> missing_for(const AiFile& settings, const ai::ProjectView& view, const AiModelRef& model,
                                const std::vector<AiSend>& needed) {
  return missing_sends(settings, view.project_id, model.provider, view::has_lore(view), needed);
}

}  // namespace

// Takes no guard and registers no job, so it can be used while a task runs in the same project.
Result<tasks::TaskPlan> prepare_task(AiService& service, const ai::ProjectView& view,
                                     const std::filesystem::path& root, const AiModelRef& model,
                                     const ai::AiTask& task, std::optional<ai::AiThink> think) {
  AiFile settings = TRY(load_settings(service));
  return plan_with(service, settings, view, root, model, task, think);
}

Result<ai::AiTaskAnswer> run_task(AiService& service, const ai::ProjectView& view, const std::filesystem::path& root,
                                  const AiModelRef& model, const ai::AiTask& task, std::optional<ai::AiThink> think,
                                  std::uint32_t job, const TaskProgressSink& progress) {
  // Comes before the registration, so a call that is refused here leaves no job behind.
  RunningTaskGuard running = TRY(running_task_guard(service, root));
  CancelFlag flag = jobs::register_job(service.task_jobs, job);
  // Covers every way out from here on, including the early returns inside TRY.
  jobs::JobGuard job_guard(service.task_jobs, job);
  // The flag can already be set when it is handed out, if the cancel came ahead of the job; then
  // nothing is loaded or planned.
  if (flag.is_set()) return tasks::cancelled_before_start();

  // Failures of loading and planning leave as errors of the Result, whereas missing consent or a
  // missing credential becomes a failed task answer made by run_plan.
  AiFile settings = TRY(load_settings(service));
  tasks::TaskPlan plan = TRY(plan_with(service, settings, view, root, model, task, think));
  tasks::RunContext rc;
  rc.job = job;
  rc.cancel = flag.shared();
  rc.progress = progress;
  rc.provider = model.provider;
  rc.missing_sends = missing_for(settings, view, model, plan.sends);
  // With consent missing, run_plan stops on that first, so the credential need not be looked up.
  if (rc.missing_sends.empty()) {
    // The credential is only looked at here; the driver asks for it again.
    auto credential = model.provider == AiProviderId::custom ? endpoint_key(service, settings)
                                                             : service::credential(service, model.provider, true);
    if (!credential) rc.credential = credential.error();
  }
  rc.context_window = context_window(service, model, settings);
  // Stays blank when consent or the credential is missing; run_plan returns before calling the
  // model in both cases. Declared in this scope because rc.call refers to it until run_plan is
  // done.
  ModelTarget target;
  if (rc.missing_sends.empty() && !rc.credential) target = model_target(service, model, settings);
  rc.call = call_through(target, flag);
  return tasks::run_plan(plan, view, rc);
}

Result<ai::AiTaskEstimate> estimate_task(AiService& service, const ai::ProjectView& view,
                                         const std::filesystem::path& root, const AiModelRef& model,
                                         const ai::AiTask& task, std::optional<ai::AiThink> think) {
  AiFile settings = TRY(load_settings(service));
  tasks::TaskPlan plan = TRY(plan_with(service, settings, view, root, model, task, think));
  // Read from the plan after plan_with has applied the thinking choice, so the reserve below
  // matches that choice.
  std::uint8_t level = tasks::estimate_think(plan);
  tasks::PlanFacts facts;
  facts.context = context_window(service, model, settings);
  facts.thinking_reserve = thinking_reserve(service, model, level);
  // Without known prices the facts keep their defaults and the estimate is still made.
  if (auto prices = model_prices(service, model)) {
    facts.usd_in = prices->usd_in;
    facts.usd_out = prices->usd_out;
  }
  ai::AiTaskEstimate e = tasks::estimate_plan(plan, facts);
  e.model = model;
  e.cloud = settings::is_cloud(model.provider, settings);
  // The same check as in run_task, so the estimate names the sends that would stop a run under the
  // same settings.
  e.missing_sends = missing_for(settings, view, model, plan.sends);
  e.consent_needed = !e.missing_sends.empty();
  return e;
}

Result<ai::AiMemoryBuilt> build_memory(AiService& service, const ai::ProjectView& view,
                                       const std::filesystem::path& root, const AiModelRef& model,
                                       ai::AiMemoryScope scope, std::uint32_t job, const MemoryProgressSink& progress,
                                       const KnownIdsLookup& known_now) {
  // clear_memory takes the same guard, so a build and a clear cannot overlap.
  MemoryGuard busy = TRY(memory_guard(service, root));
  CancelFlag flag = jobs::register_job(service.memory_jobs, job);
  jobs::JobGuard job_guard(service.memory_jobs, job);
  AiFile settings = TRY(load_settings(service));
  // Checked before the target is made and before any model call. The outcome is a regular build
  // answer that carries the consent failure, not an error of the Result.
  if (!missing_for(settings, view, model, memory::sends(view)).empty()) {
    ai::log_line("memory build stopped: consent required");
    return memory::stopped_before_start(*service.files, root, view, AiFailureKind::consent_required);
  }
  ModelTarget target = model_target(service, model, settings);
  memory::MemoryJob context{job, flag.shared(), stats::system_clock(), progress, known_now};
  // The local target lives until build returns, which the closure from call_through depends on.
  return memory::build(*service.files, root, view, model, call_through(target, flag), scope, context);
}

Result<ai::AiMemoryStatus> clear_memory(AiService& service, const ai::ProjectView& view,
                                        const std::filesystem::path& root) {
  MemoryGuard busy = TRY(memory_guard(service, root));
  // A failed clear returns its error here; otherwise the status is read while the guard is still
  // held, so no build can start in between.
  TRY(memory::clear(*service.files, root));
  return memory::status(*service.files, root, view);
}

// Takes no guard, so the status can be asked for during a build.
ai::AiMemoryStatus memory_status(AiService& service, const ai::ProjectView& view, const std::filesystem::path& root) {
  return memory::status(*service.files, root, view);
}

Result<ai::AiMemoryEstimate> estimate_memory(AiService& service, const ai::ProjectView& view,
                                             const std::filesystem::path& root, const AiModelRef& model,
                                             ai::AiMemoryScope scope) {
  AiFile settings = TRY(load_settings(service));
  memory::ModelFacts facts;
  facts.context = context_window(service, model, settings);
  if (auto prices = model_prices(service, model)) {
    facts.usd_in = prices->usd_in;
    facts.usd_out = prices->usd_out;
  }
  // No thinking choice is passed in for memory builds, so the reserve is taken at level 0, where
  // estimate_task uses the plan's level.
  facts.thinking_reserve = thinking_reserve(service, model, 0);
  facts.cloud = settings::is_cloud(model.provider, settings);
  facts.consent_needed = !missing_for(settings, view, model, memory::sends(view)).empty();
  return memory::estimate(*service.files, root, view, model, scope, facts);
}

}  // namespace zazuv::service
