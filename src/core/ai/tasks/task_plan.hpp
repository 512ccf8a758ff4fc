#pragma once
// One AI task turned into its model requests: what each sends, what the
// answer may cite, and the figures of the estimate. Reads only the project
// view and the memories handed in.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/ai/project_view.hpp"
#include "core/ai/scene_memory.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv::tasks {

struct TaskRequest {
  std::string key;  // the document or folder; empty for ask and codex
  ai::ModelPrompt prompt;
  std::optional<std::string> base_hash;
  std::optional<std::uint32_t> at;  // UTF-16 end of the sent text in the body
};

struct TaskPlan {
  std::vector<TaskRequest> requests;
  std::vector<ai::AiSend> sends;
  std::vector<std::string> keys;  // ask: S1, S2, ... in order
  std::vector<ai::AiCodexCandidate> candidates;
  std::uint32_t words = 0;
  std::uint32_t entries = 0;
  std::uint32_t lore = 0;
  bool memory_needed = false;
  bool memory_fresh = false;
  bool edit_too_long = false;
  ai::AiTaskKind kind = ai::AiTaskKind::synopsis;
};

// Finds the names the story memory mentions that the codex lacks.
using CandidateFinder = std::vector<ai::AiCodexCandidate> (*)(const ai::ProjectView&,
                                                              const std::map<std::string, SceneMemory>&,
                                                              const std::vector<std::string>&);

struct TaskInputs {
  std::map<std::string, SceneMemory> current;
  std::map<std::string, SceneMemory> all;
  std::vector<std::string> dismissed;
  std::string model;
  std::uint32_t context_size = 0;
  CandidateFinder candidates = nullptr;  // none: a codex task finds no names
};

Result<TaskPlan> plan_task(const ai::AiTask& task, const ai::ProjectView& view, const TaskInputs& inputs);

// Binder order without repeats; ids the binder does not list go last.
std::vector<std::string> order_ids(const ai::ProjectView& view, const std::vector<std::string>& ids);
// Adds a node and everything below it, depth first, ignoring repeats.
void collect_docs_under(const ai::ProjectView& view, std::string_view id, std::vector<std::string>& ordered,
                        std::set<std::string>& seen, unsigned depth);
std::uint32_t lore_count(const ai::ProjectView& view);

struct RangeText {
  std::string text;
  std::string base_hash;
  std::uint32_t at = 0;
};
Result<RangeText> range_text(const ai::ProjectView& view, std::string_view id,
                             const std::optional<ai::AiRange>& range);

// A chosen thinking level (low 1, medium 2, high 3) for every request of a
// continuity, feedback, edit or ask plan; synopsis and codex keep theirs.
void apply_think(TaskPlan& plan, std::optional<ai::AiThink> think);
// The level an estimate reserves thinking for: the first request's, or the
// kind's own for a plan without requests.
std::uint8_t estimate_think(const TaskPlan& plan);

bool plan_fits(const TaskPlan& plan, std::uint32_t context_size);

struct PlanFacts {
  std::uint32_t context = 0;
  std::uint32_t thinking_reserve = 0;
  std::optional<double> usd_in;  // per million tokens
  std::optional<double> usd_out;
};
// Every figure but `model`, `cloud`, `consent_needed` and `missing_sends`.
ai::AiTaskEstimate estimate_plan(const TaskPlan& plan, const PlanFacts& facts);

}  // namespace zazuv::tasks
