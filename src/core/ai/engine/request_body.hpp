#pragma once
// One attempt of a model request as an AiRequest: the address, the headers
// and the JSON body in the wire format of the provider (OpenAI Responses,
// Anthropic Messages, Gemini streamGenerateContent, chat completions,
// Ollama chat). Every body asks for a streamed answer; its keys are written
// in ascending byte order.

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/model_request.hpp"

namespace zazuv {

namespace engine {
AiRequest build_request(const ModelTarget& target, const ModelPrompt& prompt, std::string_view credential,
                        const RequestStep& step);
// The user messages: the context first when present, then the text.
json::Value::Array chat_messages(const ModelPrompt& prompt);
json::Value anthropic_body(const ModelPrompt& prompt, std::uint32_t budget);
// The answer budget of the attempt.
std::uint32_t output_budget(const ModelTarget& target, const ModelPrompt& prompt, const RequestStep& step);
}  // namespace engine

namespace tasks {
std::uint32_t prompt_tokens(const ModelPrompt& prompt);
}  // namespace tasks

}  // namespace zazuv
