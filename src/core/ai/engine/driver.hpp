#pragma once
// One model request from start to answer: the credential, the body of the
// provider's format, the streamed (or, from a custom endpoint, whole)
// answer, and retries with a leaner request when a provider refuses what
// a request carries (the reasoning setting or the extra output room). What
// a provider refused is remembered for later runs; one short Retry-After
// pause is honoured per attempt.

#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/cancel_flag.hpp"
#include "core/ai/engine/model_request.hpp"

namespace zazuv::engine {

// Blocks the calling thread for the whole exchange (run it from blocking work).
AiExpected<ModelAnswer> run_request(const ModelTarget& target, const ModelPrompt& prompt, const CancelFlag& cancel);

// The rungs of the retry ladder for a target and prompt.
std::vector<RequestStep> ladder(const ModelTarget& target, const ModelPrompt& prompt);
// The rungs that survive what the memory holds, without repeats.
std::vector<RequestStep> effective_steps(const std::vector<RequestStep>& ladder, const RefusalMemory& memory);
// "Anthropic", "Openai", ...
std::string_view provider_name(AiProviderId provider);

}  // namespace zazuv::engine
