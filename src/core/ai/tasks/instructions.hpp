#pragma once
// The fixed instruction texts of the six task kinds and of the story memory,
// with each kind's answer budget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv::tasks {

std::string_view instructions_for(ai::AiTaskKind kind);

struct AnswerTokens {
  std::uint32_t expected = 0;    // what an estimate counts per request
  std::uint32_t max_output = 0;  // what a request asks for
};
AnswerTokens answer_tokens(ai::AiTaskKind kind);

// The kind's instructions and budget; think 1 for continuity, feedback,
// edit and ask, else 0.
ai::ModelPrompt make_request(ai::AiTaskKind kind, std::string_view model, std::string text,
                             std::optional<std::string> context);

}  // namespace zazuv::tasks

namespace zazuv::memory {

// What the model reads before each scene of a memory build.
std::string_view memory_instructions();

}  // namespace zazuv::memory
