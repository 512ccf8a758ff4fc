#pragma once
// The AI service's task and story-memory operations: the guards (one task
// per project, one memory build or clear in the process), the job's cancel
// flag, the settings, consent and the model target around the plans, runs
// and builds of this folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/error.hpp"
#include "core/ai/project_view.hpp"
#include "core/ai/service/ai_service.hpp"
#include "core/ai/tasks/task_plan.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv::service {

using TaskProgressSink = std::function<void(const ai::AiTaskProgress&)>;
using MemoryProgressSink = std::function<void(const ai::AiMemoryProgress&)>;
// The ids the open project knows now, when it is still the build's project
// and its view is complete.
using KnownIdsLookup = std::function<std::optional<std::set<std::string>>()>;

Result<tasks::TaskPlan> prepare_task(AiService& service, const ai::ProjectView& view,
                                     const std::filesystem::path& root, const AiModelRef& model,
                                     const ai::AiTask& task, std::optional<ai::AiThink> think);
Result<ai::AiTaskAnswer> run_task(AiService& service, const ai::ProjectView& view, const std::filesystem::path& root,
                                  const AiModelRef& model, const ai::AiTask& task, std::optional<ai::AiThink> think,
                                  std::uint32_t job, const TaskProgressSink& progress);
Result<ai::AiTaskEstimate> estimate_task(AiService& service, const ai::ProjectView& view,
                                         const std::filesystem::path& root, const AiModelRef& model,
                                         const ai::AiTask& task, std::optional<ai::AiThink> think);

Result<ai::AiMemoryBuilt> build_memory(AiService& service, const ai::ProjectView& view,
                                       const std::filesystem::path& root, const AiModelRef& model,
                                       ai::AiMemoryScope scope, std::uint32_t job, const MemoryProgressSink& progress,
                                       const KnownIdsLookup& known_now);
Result<ai::AiMemoryStatus> clear_memory(AiService& service, const ai::ProjectView& view,
                                        const std::filesystem::path& root);
ai::AiMemoryStatus memory_status(AiService& service, const ai::ProjectView& view, const std::filesystem::path& root);
Result<ai::AiMemoryEstimate> estimate_memory(AiService& service, const ai::ProjectView& view,
                                             const std::filesystem::path& root, const AiModelRef& model,
                                             ai::AiMemoryScope scope);

}  // namespace zazuv::service
