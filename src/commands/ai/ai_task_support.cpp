/*
 * Sends task progress out as events, gathers the ids the open project holds, and cancels jobs in a
 * list chosen by member pointer. The id set is all or nothing: a caller gets none rather than a
 * partial set.
 */
#include "commands/ai/ai_task_support.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/open_view.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::commands {

void emit_ai_progress(const events::BroadcasterPtr& to, std::string_view name, const ai::AiTaskProgress& progress) {
  if (!to) return;
  if (auto err = events::send(*to, name, json::to_json(progress)))
    util::warn(fmt::format("ai progress not emitted: {}", *err));
}

std::optional<std::set<std::string>> known_ids_of(AppState& state, const std::filesystem::path& root) {
  std::unique_lock lock = lock_state(state);
  if (!state.project) return std::nullopt;
  ProjectHandle& handle = *state.project->handle;
  // The caller may have taken its root earlier without keeping the lock, so another project can be
  // open by now.
  if (project::root_path(handle) != root || !project::view_complete(handle)) return std::nullopt;
  const ProjectSnapshot snapshot = project::info(handle);
  std::set<std::string> ids;
  binder::collect_node_ids(snapshot.tree.manuscript, ids);
  for (const BinderNode& trashed : snapshot.tree.trash) binder::collect_node_ids(trashed, ids);
  for (const CodexEntry& e : codex::list_entries(handle)) ids.insert(e.id);
  // Asked again after the reads, so ids from a view that stopped being complete meanwhile are not
  // passed off as the full set.
  if (!project::view_complete(handle)) return std::nullopt;
  return ids;
}

Reply cancel_ai_job(Call& call, JobRegistry AiService::*list) {
  Args args(call);
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, list, job]() -> Result<void> {
    auto ai = TRY(ai_service(app));
    // `list` selects the registry, such as `memory_jobs` or `signin_jobs`.
    jobs::cancel((*ai).*list, job);
    return {};
  });
}

}  // namespace zazuv::commands
