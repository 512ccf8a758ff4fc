#pragma once
// What the AI task and story-memory commands share: progress events to the
// interface, the ids the open project knows at the end of a build, and the
// cancel command of a job list.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/frame.hpp"
#include "core/ai/service/ai_service.hpp"
#include "core/ai/tasks/task_records.hpp"
#include "shell/events.hpp"

namespace zazuv::commands {

// Emits the progress under `name`; a failed emission is warned and dropped.
void emit_ai_progress(const events::BroadcasterPtr& to, std::string_view name, const ai::AiTaskProgress& progress);

// Every binder node and codex entry id of the open project, when it is the
// project at `root` and its view is complete; else none.
std::optional<std::set<std::string>> known_ids_of(AppState& state, const std::filesystem::path& root);

// The reply of a cancel command: the job named by the "job" argument is
// cancelled in the service's `list` of jobs (also before it has started).
Reply cancel_ai_job(Call& call, JobRegistry AiService::*list);

}  // namespace zazuv::commands
