// Request bodies per provider, byte for byte, for one fixed request.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ai/engine/request_body.hpp"

namespace zazuv {
namespace {

// The values are matched to the struct's fields by position and all are strings, so a change in
// field order would swap hosts without a compile error. The .test domain is reserved and never
// resolves, so no base leads to a real server.
ProviderEndpoints bases() {
  return {"https://anthropic.test", "https://openai.test", "https://gemini.test", "https://openrouter.test",
          "https://signin.test", "https://signin.test"};
}

// Sets up one target for all providers. The window of 200,000 is far larger than the prompt, so
// the room left does not cut the output budget unless a test shrinks it.
ModelTarget target(AiProviderId provider) {
  ModelTarget t;
  t.provider = provider;
  auto http = std::make_shared<AiHttp>();
  http->endpoints = bases();
  t.transport = http;
  t.context_window = 200'000;
  t.ollama_context = 32'768;
  t.ollama_endpoint = "http://127.0.0.1:11434";
  return t;
}

// The fixed request behind the expected bodies. max_output and think set the numbers in them: 100
// tokens for the answer and, at level 2, 24,000 more if the step asks for extra room.
ModelPrompt prompt(bool with_context = true) {
  ModelPrompt p;
  p.model = "m-1";
  p.instructions = "Be brief.";
  p.text = "Hello";
  if (with_context) p.context = "Ctx";
  p.max_output = 100;
  p.think = 2;
  return p;
}

// Writes one line per header in sending order, so a test pins the order too, and an empty string
// proves that no header is sent.
std::string headers_of(const AiRequest& r) {
  std::string out;
  for (const auto& h : r.headers) out += h.name + ": " + h.value + "\n";
  return out;
}

// The body is compared as text, and object keys come out in alphabetical order, so a new field has
// to be added to the literal at its sorted place.
struct Case {
  const char* name;
  AiProviderId provider;
  RequestStep step;
  const char* url;
  const char* headers;
  const char* body;
};

TEST(RequestBody, EachProviderByteForByte) {
  // The true flag asks for room to think, which makes the limit 100 + 24,000 = 24,100. The Gemini
  // and Ollama rows pass false and keep 100. The chatgpt row uses the same step and URL as openai,
  // but its body carries no output limit at all.
  auto effort = RequestStep{ReasoningChoice::effort("medium"), true};
  // The context travels differently per provider. Anthropic gets it as a second system block
  // marked for caching, Gemini as a first part of the same user turn, and the others as a user
  // message of its own before the question.
  const Case cases[] = {
      {"openai", AiProviderId::openai, effort, "https://openai.test/v1/responses", "authorization: Bearer k\n",
       R"({"input":[{"content":"Ctx","role":"user"},{"content":"Hello","role":"user"}],"instructions":"Be brief.",)"
       R"("max_output_tokens":24100,"model":"m-1","reasoning":{"effort":"medium"},"store":false,"stream":true})"},
      {"chatgpt", AiProviderId::chatgpt, effort, "https://openai.test/v1/responses", "authorization: Bearer k\n",
       R"({"input":[{"content":"Ctx","role":"user"},{"content":"Hello","role":"user"}],"instructions":"Be brief.",)"
       R"("model":"m-1","reasoning":{"effort":"medium"},"store":false,"stream":true})"},
      {"anthropic", AiProviderId::anthropic, effort, "https://anthropic.test/v1/messages",
       "x-api-key: k\nanthropic-version: 2023-06-01\n",
       R"({"max_tokens":24100,"messages":[{"content":"Hello","role":"user"}],"model":"m-1",)"
       R"("output_config":{"effort":"medium"},"stream":true,"system":[{"text":"Be brief.","type":"text"},)"
       R"({"cache_control":{"type":"ephemeral"},"text":"Ctx","type":"text"}]})"},
      {"gemini", AiProviderId::gemini, RequestStep{ReasoningChoice::gemini_budget(8192), false},
       "https://gemini.test/v1beta/models/m-1:streamGenerateContent?alt=sse", "x-goog-api-key: k\n",
       R"({"contents":[{"parts":[{"text":"Ctx"},{"text":"Hello"}],"role":"user"}],)"
       R"("generationConfig":{"maxOutputTokens":100,"thinkingConfig":{"thinkingBudget":8192}},)"
       R"("systemInstruction":{"parts":[{"text":"Be brief."}]}})"},
      {"openrouter", AiProviderId::openrouter, effort, "https://openrouter.test/api/v1/chat/completions",
       "authorization: Bearer k\nx-title: Zazuv\n",
       R"({"max_tokens":24100,"messages":[{"content":"Be brief.","role":"system"},{"content":"Ctx","role":"user"},)"
       R"({"content":"Hello","role":"user"}],"model":"m-1","reasoning":{"effort":"medium","exclude":true},)"
       R"("stream":true,"usage":{"include":true}})"},
      {"ollama", AiProviderId::ollama, RequestStep{ReasoningChoice::ollama_think(json::Value(true)), false},
       "http://127.0.0.1:11434/api/chat", "",
       R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Ctx","role":"user"},)"
       R"({"content":"Hello","role":"user"}],"model":"m-1","options":{"num_ctx":32768,"num_predict":100},)"
       R"("stream":true,"think":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row passes the key "k", so the empty header text of the Ollama row shows that the key
    // is not sent there.
    auto r = engine::build_request(target(c.provider), prompt(), "k", c.step);
    EXPECT_EQ(r.method, AiRequest::Method::post);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(headers_of(r), c.headers);
    EXPECT_EQ(r.body_text(), c.body);
    EXPECT_EQ(r.content_type(), "application/json");
  }
}

TEST(RequestBody, CustomEndpointsOfBothFormats) {
  auto t = target(AiProviderId::custom);
  // A custom target takes its URL from this endpoint and not from the shared bases, and the format
  // decides both the path that is appended and the shape of the body.
  t.custom = ResolvedEndpoint{"abcd1234", "http://127.0.0.1:9/api", AiEndpointFormat::openai_chat, true};
  // The effort is left out of the body, though the flag still raises the limit to 24,100. Context
  // and question are joined with an empty line into one user message, where OpenRouter gets two.
  auto chat = engine::build_request(t, prompt(), "", RequestStep{ReasoningChoice::effort("high"), true});
  EXPECT_EQ(chat.url, "http://127.0.0.1:9/api/chat/completions");
  EXPECT_EQ(headers_of(chat), "");  // no key: no credential header
  EXPECT_EQ(chat.body_text(),
            R"({"max_tokens":24100,"messages":[{"content":"Be brief.","role":"system"},)"
            R"({"content":"Ctx\n\nHello","role":"user"}],"model":"m-1","stream":true})");

  // Only the format changes, so the same base now leads to /v1/messages.
  t.custom->format = AiEndpointFormat::anthropic_messages;
  auto msgs = engine::build_request(t, prompt(false), "k2", RequestStep{ReasoningChoice::effort("high"), false});
  EXPECT_EQ(msgs.url, "http://127.0.0.1:9/api/v1/messages");
  // The key goes out in both header styles, so the endpoint may read whichever it expects.
  EXPECT_EQ(headers_of(msgs), "anthropic-version: 2023-06-01\nauthorization: Bearer k2\nx-api-key: k2\n");
  // Without the flag the limit is the prompt's own 100, and without a context the system list
  // holds just the instructions and no cache mark.
  EXPECT_EQ(msgs.body_text(), R"({"max_tokens":100,"messages":[{"content":"Hello","role":"user"}],"model":"m-1",)"
                              R"("stream":true,"system":[{"text":"Be brief.","type":"text"}]})");
}

TEST(RequestBody, OpenrouterRoutingObject) {
  auto t = target(AiProviderId::openrouter);
  // With no caps, no effort and no route there is nothing to say about hosts, so the routing
  // object must be missing altogether.
  auto plain = engine::build_request(t, prompt(false), "k", RequestStep{std::nullopt, false});
  EXPECT_EQ(plain.body_text().find("\"provider\""), std::string::npos);

  // Now the model is known to reason and an effort is sent. require_parameters limits routing to
  // hosts that support the parameters in the request, so that the effort is not silently ignored.
  t.caps = ReasoningCaps{ReasoningCaps::State::reasons, {}, false};
  auto with_effort = engine::build_request(t, prompt(false), "k", RequestStep{ReasoningChoice::effort("low"), false});
  EXPECT_NE(with_effort.body_text().find(R"("provider":{"require_parameters":true})"), std::string::npos);

  // A route set on the target is merged with the required flag and does not replace it: the flag
  // appears between "order" and "zdr", although the route does not hold it.
  json::Value route = json::Value::object();
  route.add("allow_fallbacks", false);
  route.add("order", json::Value::array({json::Value("h")}));
  route.add("zdr", true);
  t.openrouter_provider = route;
  auto routed = engine::build_request(t, prompt(false), "k", RequestStep{ReasoningChoice::effort("low"), false});
  EXPECT_NE(routed.body_text().find(
                R"("provider":{"allow_fallbacks":false,"order":["h"],"require_parameters":true,"zdr":true})"),
            std::string::npos);
}

// The slash and the colon of the id are encoded so that it stays one path segment. The colon
// before streamGenerateContent is left as it is, because it separates the model from the method.
TEST(RequestBody, GeminiModelIdIsPercentEncoded) {
  auto p = prompt(false);
  p.model = "tuned/a:b";
  auto r = engine::build_request(target(AiProviderId::gemini), p, "k", RequestStep{});
  EXPECT_EQ(r.url, "https://gemini.test/v1beta/models/tuned%2Fa%3Ab:streamGenerateContent?alt=sse");
}

// The budget starts from the prompt's own limit, gains the thinking allowance if the step asks for
// it, and is then held down by the model's limit and by the room left in the window.
TEST(OutputBudget, RoomAllowanceAndOwnLimit) {
  auto t = target(AiProviderId::anthropic);
  auto p = prompt(false);
  p.think = 3;
  EXPECT_EQ(engine::output_budget(t, p, {std::nullopt, false}), 100u);  // no extra room, no allowance
  // Level 3 allows 32,000 tokens for thinking on top of the 100.
  EXPECT_EQ(engine::output_budget(t, p, {std::nullopt, true}), 32'100u);
  t.max_output = 8'000;
  EXPECT_EQ(engine::output_budget(t, p, {std::nullopt, true}), 8'000u);
  // No room left: the prompt's own budget is never cut.
  t.context_window = 100;
  EXPECT_EQ(engine::output_budget(t, p, {std::nullopt, true}), 100u);
  // Ollama counts its room from at most 32,768 tokens.
  auto o = target(AiProviderId::ollama);
  o.context_window = 131'072;
  o.ollama_context = 131'072;
  // With 1,000 tokens the wish is 33,000, which exceeds 32,768 whatever the prompt costs, so the
  // room is sure to be the limit. With 100 it would be 32,100, which could still fit.
  p.max_output = 1000;
  auto r = engine::build_request(o, p, "", {std::nullopt, true});
  // The room is counted with a margin: the estimated prompt, a twentieth of it in whole tokens,
  // and 256 more.
  std::uint32_t used = tasks::prompt_tokens(p) + tasks::prompt_tokens(p) / 20 + 256;
  EXPECT_EQ(engine::output_budget(o, p, {std::nullopt, true}), 32'768 - used);
  // num_predict must be the very number output_budget returns, and num_ctx the 32,768 it was
  // counted from, although both windows of the target are larger.
  EXPECT_NE(r.body_text().find("\"num_ctx\":32768,\"num_predict\":" + std::to_string(32'768 - used) + "}"),
            std::string::npos);
}

}  // namespace
}  // namespace zazuv
