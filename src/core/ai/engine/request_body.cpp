/*
 * Builds the HTTP request for one attempt at a model: address, headers and a JSON body in the
 * shape its provider expects. build_request first gets the token limit from output_budget, which
 * rests on the estimates summed by prompt_tokens, and then one switch branch per provider shape
 * places the texts and the reasoning setting of the RequestStep. Body members are written in
 * alphabetical order of their keys, and members inserted later are placed to keep it. Nothing is
 * sent from here and no state is kept.
 */
#include "core/ai/engine/request_body.hpp"

#include <algorithm>
#include <array>

#include "core/ai/engine/reasoning.hpp"

namespace zazuv {
namespace {

constexpr std::uint32_t kMax = 0xFFFFFFFFu;
constexpr std::uint32_t kOllamaRoom = 32'768;

// Adds in 64 bits and then clamps, so a large budget stops at kMax instead of wrapping round to a
// small one.
std::uint32_t sat_add(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, kMax)); }

// Members keep the order in which they are given, so callers list the keys alphabetically. Values
// are copied, because the elements of an initializer list are const.
json::Value obj(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, val] : members) v.add(std::string(k), val);
  return v;
}

json::Value text_obj(std::string_view text) { return obj({{"text", json::Value(text)}}); }

json::Value message(std::string_view role, std::string_view content) {
  return obj({{"content", json::Value(content)}, {"role", json::Value(role)}});
}

// Null when the step has no choice or one of another kind, so a Gemini or Ollama setting cannot
// end up in an effort field. The pointer leads into step and must not outlive it.
const ReasoningChoice* effort_of(const RequestStep& step) {
  return step.choice && step.choice->kind == ReasoningChoice::Kind::effort ? &*step.choice : nullptr;
}

json::Value system_and_chat(const ModelPrompt& prompt) {
  json::Value list = json::Value::array();
  list.push_back(message("system", prompt.instructions));
  for (auto& m : engine::chat_messages(prompt)) list.push_back(std::move(m));
  return list;
}

}  // namespace

namespace tasks {
std::uint32_t prompt_tokens(const ModelPrompt& prompt) {
  // Summed in 64 bits, since each estimate alone can reach the 32-bit maximum.
  std::uint64_t n = engine::estimate_tokens(prompt.instructions);
  if (prompt.context) n += engine::estimate_tokens(*prompt.context);
  n += engine::estimate_tokens(prompt.text);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kMax));
}
}  // namespace tasks

namespace engine {

json::Value::Array chat_messages(const ModelPrompt& prompt) {
  json::Value::Array out;
  // The context goes first as a user message of its own, so a prompt with context gives two user
  // messages in a row.
  if (prompt.context) out.push_back(message("user", *prompt.context));
  out.push_back(message("user", prompt.text));
  return out;
}

// Example: a window of 32,000, max_output 4,000, level 2 with extra room and a prompt of 10,000
// tokens. wanted is 28,000, used is 10,000 + 500 + 256 = 10,756, free is 21,244, and so the budget
// is 21,244.
std::uint32_t output_budget(const ModelTarget& target, const ModelPrompt& prompt, const RequestStep& step) {
  std::uint64_t room = target.provider == AiProviderId::ollama ? std::min(target.ollama_context, kOllamaRoom)
                                                               : target.context_window;
  static constexpr std::array<std::uint32_t, 4> kAllowance = {16'000, 16'000, 24'000, 32'000};
  std::uint64_t wanted = prompt.max_output;
  // Level 0 gets the same allowance as level 1, as a step may ask for extra room even when no
  // thinking was wanted.
  if (step.extra_room) wanted = sat_add(wanted, kAllowance[std::min<std::uint8_t>(prompt.think, 3)]);
  if (target.max_output) wanted = std::min<std::uint64_t>(wanted, *target.max_output);
  std::uint64_t tokens = tasks::prompt_tokens(prompt);
  // Token counts are estimates, so a twentieth and a further 256 are added as a margin.
  std::uint64_t used = tokens + tokens / 20 + 256;
  // The comparison comes first because an unsigned subtraction would wrap to a huge number when
  // the prompt fills the window.
  std::uint64_t free = room > used ? room - used : 0;
  // The prompt's own max_output is the floor, so a prompt that leaves no free room still asks for
  // that much.
  std::uint64_t budget = std::max<std::uint64_t>(prompt.max_output, std::min(free, wanted));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(budget, kMax));
}

json::Value anthropic_body(const ModelPrompt& prompt, std::uint32_t budget) {
  json::Value system = json::Value::array();
  system.push_back(obj({{"text", json::Value(prompt.instructions)}, {"type", json::Value("text")}}));
  // The context becomes a second system block, not a user message. The cache mark covers the
  // prefix up to and including this block, so instructions and context can be reused while
  // prompt.text changes.
  if (prompt.context)
    system.push_back(obj({{"cache_control", obj({{"type", json::Value("ephemeral")}})},
                          {"text", json::Value(*prompt.context)},
                          {"type", json::Value("text")}}));
  json::Value messages = json::Value::array();
  messages.push_back(message("user", prompt.text));
  return obj({{"max_tokens", json::Value(budget)},
              {"messages", messages},
              {"model", json::Value(prompt.model)},
              {"stream", json::Value(true)},
              {"system", system}});
}

AiRequest build_request(const ModelTarget& target, const ModelPrompt& prompt, std::string_view credential,
                        const RequestStep& step) {
  AiRequest req;
  req.method = AiRequest::Method::post;
  // The transport is used without a test, so the target must have one.
  const ProviderEndpoints& bases = target.transport->endpoints;
  std::uint32_t budget = output_budget(target, prompt, step);
  const ReasoningChoice* effort = effort_of(step);
  std::string bearer = "Bearer " + std::string(credential);
  switch (target.provider) {
    case AiProviderId::openai:
    case AiProviderId::chatgpt: {
      req.url = bases.openai + "/v1/responses";
      req.headers.push_back({"authorization", bearer});
      json::Value body = json::Value::object();
      json::Value input = json::Value::array();
      for (auto& m : chat_messages(prompt)) input.push_back(std::move(m));
      body.add("input", std::move(input));
      body.add("instructions", prompt.instructions);
      // For chatgpt the limit is left out, so the computed budget has no effect there.
      if (target.provider == AiProviderId::openai) body.add("max_output_tokens", budget);
      body.add("model", prompt.model);
      if (effort) body.add("reasoning", obj({{"effort", json::Value(effort->word)}}));
      body.add("store", false);
      body.add("stream", true);
      req.body = std::move(body);
      break;
    }
    case AiProviderId::anthropic: {
      req.url = bases.anthropic + "/v1/messages";
      req.headers.push_back({"x-api-key", std::string(credential)});
      req.headers.push_back({"anthropic-version", "2023-06-01"});
      json::Value body = anthropic_body(prompt, budget);
      // Added here and not in anthropic_body, because custom endpoints share that body and carry
      // no reasoning setting.
      if (effort) {
        // "output_config" sorts between "model" and "stream".
        auto& members = body.as_object();
        auto at = std::ranges::find_if(members, [](const json::Member& m) { return m.key > "output_config"; });
        json::Member m;
        m.key = "output_config";
        m.value = obj({{"effort", json::Value(effort->word)}});
        members.insert(at, std::move(m));
      }
      req.body = std::move(body);
      break;
    }
    case AiProviderId::gemini: {
      // The model id is part of the path and has to be encoded. Streaming is also chosen in the
      // address, which is why this body has no "stream" member.
      req.url = bases.gemini + "/v1beta/models/" + http::percent_encode(prompt.model) + ":streamGenerateContent?alt=sse";
      req.headers.push_back({"x-goog-api-key", std::string(credential)});
      json::Value parts = json::Value::array();
      if (prompt.context) parts.push_back(text_obj(*prompt.context));
      parts.push_back(text_obj(prompt.text));
      json::Value contents = json::Value::array();
      contents.push_back(obj({{"parts", parts}, {"role", json::Value("user")}}));
      json::Value config = obj({{"maxOutputTokens", json::Value(budget)}});
      // A choice of another kind adds no thinkingConfig, which leaves thinking to the model's
      // default.
      if (step.choice && step.choice->kind == ReasoningChoice::Kind::gemini_level)
        config.add("thinkingConfig", obj({{"thinkingLevel", json::Value(step.choice->word)}}));
      else if (step.choice && step.choice->kind == ReasoningChoice::Kind::gemini_budget)
        config.add("thinkingConfig", obj({{"thinkingBudget", json::Value(step.choice->budget)}}));
      json::Value sys_parts = json::Value::array();
      sys_parts.push_back(text_obj(prompt.instructions));
      req.body = obj({{"contents", contents},
                      {"generationConfig", config},
                      {"systemInstruction", obj({{"parts", sys_parts}})}});
      break;
    }
    case AiProviderId::openrouter: {
      req.url = bases.openrouter + "/api/v1/chat/completions";
      req.headers.push_back({"authorization", bearer});
      req.headers.push_back({"x-title", "Zazuv"});
      // Works on a copy, so the insertion below does not change the target. A value that is not an
      // object counts as no routing wishes.
      json::Value routing = target.openrouter_provider && target.openrouter_provider->is_object()
                                ? *target.openrouter_provider
                                : json::Value::object();
      // Asks OpenRouter to use only hosts that support the parameters sent. This is limited to
      // models known to reason, so an effort guessed without information does not narrow the
      // choice of hosts.
      if (effort && target.reasoning_supported()) {
        auto& members = routing.as_object();
        auto at = std::ranges::find_if(members, [](const json::Member& m) { return m.key > "require_parameters"; });
        json::Member m;
        m.key = "require_parameters";
        m.value = json::Value(true);
        members.insert(at, std::move(m));
      }
      json::Value body = json::Value::object();
      body.add("max_tokens", budget);
      body.add("messages", system_and_chat(prompt));
      body.add("model", prompt.model);
      if (!routing.as_object().empty()) body.add("provider", std::move(routing));
      // The model may reason, but "exclude" keeps the reasoning text out of the reply.
      if (effort) body.add("reasoning", obj({{"effort", json::Value(effort->word)}, {"exclude", json::Value(true)}}));
      body.add("stream", true);
      body.add("usage", obj({{"include", json::Value(true)}}));
      req.body = std::move(body);
      break;
    }
    case AiProviderId::ollama: {
      req.url = target.ollama_endpoint + "/api/chat";
      json::Value body = json::Value::object();
      body.add("messages", system_and_chat(prompt));
      body.add("model", prompt.model);
      // num_ctx must be the same minimum that output_budget takes as its room, or the budget would
      // be reckoned for another window than the one Ollama opens.
      body.add("options", obj({{"num_ctx", json::Value(std::min(target.ollama_context, kOllamaRoom))},
                               {"num_predict", json::Value(budget)}}));
      body.add("stream", true);
      if (step.choice && step.choice->kind == ReasoningChoice::Kind::ollama_think) body.add("think", step.choice->think);
      req.body = std::move(body);
      break;
    }
    case AiProviderId::custom: {
      // A custom target without an endpoint is refused before this point.
      const ResolvedEndpoint ep = target.custom.value_or(ResolvedEndpoint{});
      req.url = endpoint::request_url(ep.format, ep.api_base);
      bool anthropic = ep.format == AiEndpointFormat::anthropic_messages;
      if (anthropic) req.headers.push_back({"anthropic-version", "2023-06-01"});
      // An endpoint without a key gets no credential header at all. The Anthropic format sends the
      // key in both header forms.
      if (!credential.empty()) {
        req.headers.push_back({"authorization", bearer});
        if (anthropic) req.headers.push_back({"x-api-key", std::string(credential)});
      }
      if (anthropic) {
        req.body = anthropic_body(prompt, budget);
      } else {
        // Context and text are joined into one user message with a blank line between them, unlike
        // the two messages that chat_messages gives.
        std::string user = prompt.context ? *prompt.context + "\n\n" + prompt.text : prompt.text;
        json::Value messages = json::Value::array();
        messages.push_back(message("system", prompt.instructions));
        messages.push_back(message("user", user));
        req.body = obj({{"max_tokens", json::Value(budget)},
                        {"messages", messages},
                        {"model", json::Value(prompt.model)},
                        {"stream", json::Value(true)}});
      }
      break;
    }
  }
  return req;
}

}  // namespace engine
}  // namespace zazuv
