// Model lists of each provider shape, the catalogue and model details.
#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "core/ai/engine/model_list.hpp"

namespace zazuv::models {
namespace {

using P = AiProviderId;

// Runs a literal body through the parser. The body must be valid JSON, because the parse result is
// dereferenced at once. If the list is refused, the failure is recorded with the body and an empty
// vector comes back, so callers that index into the result depend on the rows being there.
std::vector<AiModel> list(P provider, std::string_view body) {
  auto v = json::parse(body);
  auto r = parse_model_list(provider, *v);
  EXPECT_TRUE(r) << body;
  return r.value_or(std::vector<AiModel>{});
}

// Keeps the order of the models, so comparing ids checks both the filtering and the sequence.
std::vector<std::string> ids(const std::vector<AiModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST(ModelList, ProviderShapes) {
  // Only one of the four ids is a chat model; the embedding, realtime and image models are
  // filtered out by name. The body gives no window for gpt-5, so the 400'000 is filled in from
  // what the program knows about the model.
  auto openai = list(P::openai, R"({"data":[{"id":"text-embedding-3"},{"id":"gpt-4o-realtime"},{"id":"gpt-5"},{"id":"dall-e-3"}]})");
  ASSERT_EQ(openai.size(), 1u);
  EXPECT_EQ(openai[0], (AiModel{"gpt-5", "gpt-5", 400'000, AiModelSource::provider}));

  // The "models/" prefix is cut from both id and label, and a model is kept only if it supports
  // generateContent, which drops the second row.
  auto gemini = list(P::gemini, R"({"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"],)"
                                R"("inputTokenLimit":1048576},{"name":"models/aqa","supportedGenerationMethods":["generateAnswer"]}]})");
  EXPECT_EQ(gemini, (std::vector<AiModel>{{"gemini-2.5-pro", "gemini-2.5-pro", 1'048'576, AiModelSource::provider}}));

  // These rows carry no window either, so it is looked up by name with the tag after the colon
  // tolerated. An unfamiliar name such as mistral keeps an empty context instead of a guessed one.
  auto ollama = list(P::ollama, R"({"models":[{"name":"qwen3:8b"},{"name":"llama3.2:1b"},{"name":"mistral"}]})");
  EXPECT_EQ(ollama[0].context, 32'768u);
  EXPECT_EQ(ollama[1].context, 131'072u);
  EXPECT_EQ(ollama[2].context, std::nullopt);

  // A row whose visibility is "hidden" is left out.
  auto chatgpt = list(P::chatgpt, R"({"models":[{"slug":"gpt-5","visibility":"list"},{"slug":"x","visibility":"hidden"}]})");
  EXPECT_EQ(ids(chatgpt), std::vector<std::string>{"gpt-5"});

  // A window too big for 32 bits is clamped, so 5,000,000,000 becomes 4,294,967,295. A fraction or
  // a negative number is no window at all, yet the model itself stays in the list.
  auto huge = list(P::openrouter, R"({"data":[{"id":"a/b","name":"A B","context_length":5000000000},{"id":"c","context_length":1.5},)"
                                  R"({"id":"d","context_length":-3}]})");
  EXPECT_EQ(huge[0].context, 4'294'967'295u);
  EXPECT_EQ(huge[0].label, "A B");
  EXPECT_EQ(huge[1].context, std::nullopt);
  EXPECT_EQ(huge[2].context, std::nullopt);

  // Three ids are dropped: the blank one, the embedding model (matched whatever its case) and the
  // one with a control character. For "x" context_window wins over max_model_len, giving 4096 and
  // not 1, and its label falls back to the id.
  auto custom = list(P::custom, R"({"data":[{"id":"  "},{"id":"bge-Embed"},{"id":"ok","display_name":"Ok","max_model_len":8192},)"
                                R"({"id":"bad\u0007id"},{"id":"x","context_window":4096,"max_model_len":1}]})");
  EXPECT_EQ(custom, (std::vector<AiModel>{{"ok", "Ok", 8192, AiModelSource::provider},
                                          {"x", "x", 4096, AiModelSource::provider}}));

  // Builds 5,000 valid rows, with a comma before every row but the first, to show that a list is
  // cut at 2,000 models and not refused.
  std::string many = R"({"data":[)";
  for (int i = 0; i < 5000; ++i) many += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + "\"}";
  many += "]}";
  EXPECT_EQ(list(P::custom, many).size(), 2000u);

  // The rows sit under the wrong key for this provider. That is reported as a failure, so that a
  // wrong shape is not taken for a provider without models.
  auto bad = parse_model_list(P::anthropic, *json::parse(R"({"models":[]})"));
  EXPECT_EQ(bad.error(), ai_failure(AiFailureKind::bad_response, "unexpected model list"));
}

TEST(ModelList, CatalogueFallbackAndCustomModels) {
  AiExpected<std::vector<AiModel>> failed = std::unexpected(ai_failure(AiFailureKind::auth_failed, "HTTP 401"));
  // The refs cover three cases: an id the catalogue already has, a new id, and one for another
  // provider. The openai list must therefore gain only "mine" after the two catalogue rows, with
  // no second gpt-5 and no "g".
  std::vector<CustomModelRef> custom = {{P::openai, "gpt-5", 1}, {P::openai, "mine", 2048}, {P::gemini, "g", std::nullopt}};
  auto l = build_model_list(P::openai, failed, custom);
  // The failure is kept next to the fallback rows, so a caller can still tell why the provider's
  // own list is missing.
  EXPECT_EQ(l.failure, AiFailureKind::auth_failed);
  EXPECT_EQ(ids(l.models), (std::vector<std::string>{"gpt-5-mini", "gpt-5", "mine"}));
  EXPECT_EQ(l.models[2].source, AiModelSource::custom);
  EXPECT_EQ(build_model_list(P::custom, failed, custom).models.size(), 0u);  // no catalogue rows

  // catalog_row returns a pointer that is null for an unknown model, so it is asserted before it
  // is dereferenced. A row matches by id, where "llama3.2:3b" finds "llama3.2", or by prefix,
  // where gpt-5-nano finds the "gpt-5" row.
  ASSERT_TRUE(catalog_row(P::ollama, "llama3.2:3b"));
  EXPECT_EQ(*catalog_row(P::ollama, "llama3.2:3b")->id, "llama3.2");
  EXPECT_EQ(*catalog_row(P::openai, "gpt-5-nano")->prefix, "gpt-5");
  EXPECT_EQ(catalog_row(P::anthropic, "unknown"), nullptr);
  EXPECT_EQ(catalog_prices(P::gemini, "gemini-2.5-flash"), (ModelPrices{0.3, 2.5}));
  EXPECT_EQ(catalog_prices(P::gemini, "gemini-9"), std::nullopt);  // the prefix row has no prices
  // This counts the whole catalogue, so adding or removing a row means changing the number here.
  EXPECT_EQ(catalogue().size(), 18u);
}

TEST(ModelList, DetailsAndHosts) {
  // Only levels marked as supported enter the effort list: low and max do, while high is present
  // but false and stays out.
  auto a = read_details(P::anthropic, *json::parse(R"({"id":"c","max_tokens":64000,"capabilities":{"effort":)"
                                                   R"({"supported":true,"low":{"supported":true},"max":{"supported":true},"high":{"supported":false}}}})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->max_output, 64'000u);
  EXPECT_EQ(a->caps, (ReasoningCaps{ReasoningCaps::State::reasons_with, {"low", "max"}, false}));

  // Prices arrive per token, as a number or as text with spaces around it, and are kept per
  // million tokens: 0.000002 becomes 2.0. The scaling is floating point, hence the DOUBLE_EQ
  // checks. A parameter list without a reasoning entry means the model does not reason.
  auto o = read_details(P::openrouter, *json::parse(R"({"id":"x","pricing":{"prompt":" 0.000002 ","completion":0.00001},)"
                                                    R"("supported_parameters":["tools"],"top_provider":{"max_completion_tokens":100}})"));
  ASSERT_TRUE(o);
  ASSERT_TRUE(o->prices);
  EXPECT_DOUBLE_EQ(o->prices->usd_in, 2.0);
  EXPECT_DOUBLE_EQ(o->prices->usd_out, 10.0);
  EXPECT_EQ(o->caps->state, ReasoningCaps::State::no_reasoning);
  // One negative price discards the pair, even though the other price is valid. Mandatory
  // reasoning without any effort words gives the state reasons with an empty list.
  auto neg = read_details(P::openrouter, *json::parse(R"({"id":"y","pricing":{"prompt":"-1","completion":"1"},"reasoning":{"mandatory":true}})"));
  EXPECT_EQ(neg->prices, std::nullopt);
  EXPECT_EQ(neg->caps, (ReasoningCaps{ReasoningCaps::State::reasons, {}, true}));
  EXPECT_EQ(read_details(P::gemini, *json::parse(R"({"name":"models/g","thinking":false})"))->caps->state,
            ReasoningCaps::State::no_reasoning);

  // There are three answers: listed, not listed, and no list at all, which must stay unknown and
  // not turn into false.
  EXPECT_EQ(has_capability(*json::parse(R"({"capabilities":["completion","thinking"]})")), true);
  EXPECT_EQ(has_capability(*json::parse(R"({"capabilities":["completion"]})")), false);
  EXPECT_EQ(has_capability(*json::parse(R"({})")), std::nullopt);

  AiHttp http;
  http.endpoints.openrouter = "https://or.test";
  // The slash between the two parts of the id stays a path separator, while each part is encoded
  // by itself: the space becomes %20 and the colon %3A.
  EXPECT_EQ(hosts_request(http, "ven dor/mo:del").url, "https://or.test/api/v1/models/ven%20dor/mo%3Adel/endpoints");
  // Only rows of the asked model count, so "b" is left out, and a tag is cut at its slash, so
  // "a/x" becomes "a".
  auto zdr = zdr_hosts(*json::parse(R"({"data":[{"model_id":"m","tag":"a/x"},{"model_id":"n","tag":"b"}]})"), "m");
  EXPECT_EQ(zdr, std::set<std::string>{"a"});
  EXPECT_EQ(parse_openrouter_hosts(*json::parse(R"({"data":{}})"), nullptr).error(),
            ai_failure(AiFailureKind::bad_response, "unexpected host list"));
}

}  // namespace
}  // namespace zazuv::models
