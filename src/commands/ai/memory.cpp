// The story-memory commands: status, estimate, the build with progress and
// cancel, one scene's record, and clearing.
#include <memory>

#include "base/fs/disk_file_access.hpp"
#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_project_view.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "commands/ai/ai_task_support.hpp"
#include "commands/frame.hpp"
#include "core/ai/memory.hpp"
#include "core/ai/tasks/task_service.hpp"

namespace zazuv::commands::ai_memory_area {

// The view comes first, so without an open project this answers no_project before the service is
// asked for. The state lock is already released when the service works on the view.
Reply status(Call& call) {
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state]() -> Result<ai::AiMemoryStatus> {
    AiProjectView open = TRY(ai_project_view(*state));
    auto ai = TRY(ai_service(app));
    return service::memory_status(*ai, open.view, open.root);
  });
}

Reply estimate(Call& call) {
  Args args(call);
  auto model = args.get<AiModelRef>("model");
  auto scope = args.get<ai::AiMemoryScope>("scope");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state, model,
                             scope]() -> Result<ai::AiMemoryEstimate> {
    AiProjectView open = TRY(ai_project_view(*state));
    auto ai = TRY(ai_service(app));
    return service::estimate_memory(*ai, open.view, open.root, model, scope);
  });
}

// Uses a thread of its own instead of the blocking pool, so a long build does not take a place
// that short commands, its own cancel among them, need. `job` is the number a later cancel has to
// name.
Reply build(Call& call) {
  Args args(call);
  auto model = args.get<AiModelRef>("model");
  auto scope = args.get<ai::AiMemoryScope>("scope");
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  // `running` is created when the command arrives and lives as long as the closure, so it also
  // covers the time before the thread starts.
  return run_long(call, LongThread{"zazuv-ai-memory", 0}, kRunBlockingFailed,
                  [app = call.ctx.app, state = call.ctx.state, model, scope, job,
                   running = std::make_shared<LongOperation>()]() -> Result<ai::AiMemoryBuilt> {
                    AiProjectView open = TRY(ai_project_view(*state));
                    auto ai = TRY(ai_service(app));
                    // Holds its own copy of `app.events`, so it does not depend on the `app`
                    // capture.
                    auto progress = [events = app.events](const ai::AiMemoryProgress& p) {
                      emit_ai_progress(events, events::kAiMemoryProgress, p);
                    };
                    // A callback rather than a ready set, because the project can change during
                    // the build. The ids are read when it is called, and it yields none if a
                    // project with another root is open by then.
                    auto known = [state, root = open.root] { return known_ids_of(*state, root); };
                    return service::build_memory(*ai, open.view, open.root, model, scope, job, progress, known);
                  });
}

Reply cancel(Call& call) { return cancel_ai_job(call, &AiService::memory_jobs); }

// Needs only the root folder, so it takes neither the full view nor the service and reads the
// record from disk.
Reply read(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  if (!args) return args.error();
  return run_blocking(call, [state = call.ctx.state, id = std::move(id)]() -> Result<std::optional<SceneMemory>> {
    const std::filesystem::path root = TRY(ai_project_root(*state));
    return memory::load_scene_memory(DiskFileAccess(), root, id);
  });
}

// Answers with a status, the same type as `status`, so the caller has the new state without asking
// again.
Reply clear(Call& call) {
  return run_blocking(call, [app = call.ctx.app, state = call.ctx.state]() -> Result<ai::AiMemoryStatus> {
    AiProjectView open = TRY(ai_project_view(*state));
    auto ai = TRY(ai_service(app));
    return service::clear_memory(*ai, open.view, open.root);
  });
}

}  // namespace zazuv::commands::ai_memory_area

namespace zazuv::commands {

void register_ai_memory(CommandRegistry& r) {
  using namespace ai_memory_area;
  r.add("ai_memory_status", status);
  r.add("ai_memory_estimate", estimate);
  r.add("ai_memory_build", build);
  r.add("ai_memory_cancel", cancel);
  r.add("ai_memory_read", read);
  r.add("ai_memory_clear", clear);
}

}  // namespace zazuv::commands
