#pragma once
// One model request: its texts (ModelPrompt), its resolved destination
// (ModelTarget), the reasoning setting it may carry, what providers refused
// (RefusalMemory), and the successful result (ModelAnswer).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/endpoints.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv {

struct ModelPrompt {
  std::string model;
  std::string instructions;
  std::string text;
  std::optional<std::string> context;  // a second user text placed before `text`
  std::uint32_t max_output = 0;        // answer budget asked for, in tokens
  std::uint8_t think = 0;              // 0 none, 1 low, 2 medium, 3 high
};

struct ModelAnswer {
  std::string text;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_tokens = 0;
  bool operator==(const ModelAnswer&) const = default;
};

// What is known of a model's reasoning.
struct ReasoningCaps {
  enum class State : std::uint8_t { no_information, no_reasoning, reasons, reasons_with };
  State state = State::no_information;
  std::vector<std::string> efforts;  // reasons_with only
  bool mandatory = false;            // reasoning cannot be switched off
  bool operator==(const ReasoningCaps&) const = default;
  bool reasons() const { return state == State::reasons || state == State::reasons_with; }
};

// The one reasoning setting a request carries.
struct ReasoningChoice {
  enum class Kind : std::uint8_t { effort, gemini_level, gemini_budget, ollama_think };
  Kind kind = Kind::effort;
  std::string word;            // effort, gemini_level
  std::uint32_t budget = 0;    // gemini_budget
  json::Value think;           // ollama_think: a boolean or an effort word
  static ReasoningChoice effort(std::string w) { return {Kind::effort, std::move(w), 0, {}}; }
  static ReasoningChoice gemini_level(std::string w) { return {Kind::gemini_level, std::move(w), 0, {}}; }
  static ReasoningChoice gemini_budget(std::uint32_t n) { return {Kind::gemini_budget, {}, n, {}}; }
  static ReasoningChoice ollama_think(json::Value v) { return {Kind::ollama_think, {}, 0, std::move(v)}; }
  bool operator==(const ReasoningChoice&) const = default;
};

// One attempt's shape: the reasoning setting and whether the thinking
// allowance is added to the output budget.
struct RequestStep {
  std::optional<ReasoningChoice> choice;
  bool extra_room = false;
  bool operator==(const RequestStep&) const = default;
};

// What a provider refused for one model, learned by successful runs.
struct RefusalMemory {
  std::vector<ReasoningChoice> refused;
  bool no_extra_room = false;
  bool operator==(const RefusalMemory&) const = default;
};

// Shared by every run for the life of the AI service.
struct RefusalStore {
  std::mutex mutex;  // guards map
  std::map<std::pair<AiProviderId, std::string>, RefusalMemory> map;
};

// Gives the API key or account token, or the failure that stops the request.
using CredentialSource = std::function<AiExpected<std::string>()>;

struct ModelTarget {
  AiProviderId provider = AiProviderId::anthropic;
  std::shared_ptr<const AiHttp> transport;
  CredentialSource credential;
  std::optional<ResolvedEndpoint> custom;  // custom only; none when it does not resolve
  std::string ollama_endpoint;             // also part of the refusal key
  std::optional<json::Value> openrouter_provider;
  std::optional<ReasoningCaps> caps;
  std::optional<std::uint32_t> max_output;  // the model's own output limit
  std::uint32_t context_window = 32'000;
  std::uint32_t ollama_context = 32'000;
  std::shared_ptr<RefusalStore> refusals;  // may be null
  bool reasoning_supported() const { return caps && caps->reasons(); }
};

}  // namespace zazuv
