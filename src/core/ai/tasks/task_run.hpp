#pragma once
// Sending a planned task: the checks before anything leaves (consent, the
// credential, the edit's length, the fit), one request after another with
// progress and cancel, each answer read by its kind's reader, and the
// outcome folded into one answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/ai/project_view.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/task_plan.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv::tasks {

struct RunContext {
  std::uint32_t job = 0;
  ai::CancelFlag cancel;
  std::function<void(const ai::AiTaskProgress&)> progress;
  ai::ModelCall call;
  std::vector<ai::AiSend> missing_sends;       // what consent does not cover yet
  std::optional<ai::AiFailure> credential;     // why no credential is at hand
  std::uint32_t context_window = 0;
  AiProviderId provider = AiProviderId::anthropic;
};

// The answer of a task whose cancel came before it started.
ai::AiTaskAnswer cancelled_before_start();
ai::AiTaskAnswer run_plan(const TaskPlan& plan, const ai::ProjectView& view, const RunContext& rc);

// "NoCredentials" for no_credentials: how log lines name words.
std::string camel_name(std::string_view word);

}  // namespace zazuv::tasks
