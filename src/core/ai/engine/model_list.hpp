/*
 * Declares the path from a provider's reply to the list of models on offer. list_request builds
 * the HTTP request, parse_model_list turns the JSON body into AiModel rows or a failure, and
 * build_model_list joins that outcome with the user's custom models. Beside this path stand
 * lookups in the catalogue and readers of a single model's details, which reuse ReasoningCaps from
 * model_request.hpp. AiModel, AiModelList and AiOpenrouterHost have JSON descriptions here, while
 * the catalogue and details types are plain C++ values.
 */
#pragma once
// Model lists: the list request of each provider, the reading of each
// reply shape into AiModel, the built-in catalogue carried in the program
// (resources/ai/models.v1.json) as the fallback, the per-model details the
// request code needs, and OpenRouter's hosts of a model.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/model_request.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv {

enum class AiModelSource : std::uint8_t { provider, catalogue, custom };

// The words pair with the enumerators by position, so provider is 0, catalogue 1 and custom 2. Add
// or move an enumerator and its word together.
constexpr auto json_enum(std::type_identity<AiModelSource>) {
  return json::enumeration<AiModelSource>("AiModelSource", "provider", "catalogue", "custom");
}

struct AiModel {
  std::string id;
  std::string label;
  std::optional<std::uint32_t> context;
  AiModelSource source = AiModelSource::provider;
  bool operator==(const AiModel&) const = default;
};

constexpr auto json_record(std::type_identity<AiModel>) {
  return json::record<AiModel>("AiModel", json::field("id", &AiModel::id), json::field("label", &AiModel::label),
                               json::field("context", &AiModel::context), json::field("source", &AiModel::source));
}

struct AiModelList {
  AiProviderId provider = AiProviderId::anthropic;
  std::vector<AiModel> models;
  // Kept apart from models, so the type can carry a failure and a filled list at once. Test this
  // field, not an empty list, to learn of a failure.
  std::optional<AiFailureKind> failure;
  bool operator==(const AiModelList&) const = default;
};

constexpr auto json_record(std::type_identity<AiModelList>) {
  return json::record<AiModelList>("AiModelList", json::field("provider", &AiModelList::provider),
                                   json::field("models", &AiModelList::models),
                                   json::field("failure", &AiModelList::failure));
}

// Prices in US dollars per million tokens.
struct ModelPrices {
  double usd_in = 0;
  double usd_out = 0;
  bool operator==(const ModelPrices&) const = default;
};

struct ModelDetails {
  std::string id;
  std::optional<ModelPrices> prices;  // per million tokens
  // Empty is a different value from State::no_reasoning: choice_for treats missing caps as
  // no_information and may still choose a setting.
  std::optional<ReasoningCaps> caps;
  std::optional<std::uint32_t> max_output;
  bool operator==(const ModelDetails&) const = default;
};

struct AiOpenrouterHost {
  std::string host;
  std::string label;
  bool zdr = false;
  bool operator==(const AiOpenrouterHost&) const = default;
};

constexpr auto json_record(std::type_identity<AiOpenrouterHost>) {
  return json::record<AiOpenrouterHost>("AiOpenrouterHost", json::field("host", &AiOpenrouterHost::host),
                                        json::field("label", &AiOpenrouterHost::label),
                                        json::field("zdr", &AiOpenrouterHost::zdr));
}

// A user's own model (the `custom` list of the settings).
struct CustomModelRef {
  AiProviderId provider = AiProviderId::anthropic;
  std::string id;
  std::optional<std::uint32_t> context;
};

// One catalogue row.
struct CatRow {
  AiProviderId provider = AiProviderId::anthropic;
  // The type does not demand an id or a prefix, so code that reads a row must test each before
  // using it.
  std::optional<std::string> id;
  std::optional<std::string> prefix;
  std::string label;
  std::uint32_t context = 0;
  // Each price may be missing on its own here, whereas ModelPrices holds plain numbers in which a
  // missing price would look like 0.
  std::optional<double> usd_in;
  std::optional<double> usd_out;
  std::optional<std::uint32_t> max_output;
  std::optional<std::vector<std::string>> efforts;
};

// What a catalogue row says of reasoning.
struct CatReasoning {
  std::optional<std::vector<std::string>> efforts;
  bool mandatory = false;  // "none" is missing from the efforts
  std::optional<std::uint32_t> max_output;
};

namespace models {

// Equal to 32 * 1024 * 1024.
inline constexpr std::size_t kListCap = 33'554'432;
inline constexpr std::string_view kUnexpectedList = "unexpected model list";
inline constexpr std::string_view kUnexpectedHosts = "unexpected host list";

// The catalogue rows, parsed once per process.
std::span<const CatRow> catalogue();
// Reads catalogue text (the carried file, or a test's own).
std::optional<std::vector<CatRow>> parse_catalogue(std::string_view text);

AiRequest list_request(const AiHttp& http, AiProviderId provider, std::string_view key,
                       std::string_view ollama_endpoint, const ResolvedEndpoint* custom);
void auth_headers(AiRequest& request, std::string_view key, bool anthropic_style);
AiExpected<std::vector<AiModel>> parse_model_list(AiProviderId provider, const json::Value& body);
// Takes the whole outcome of the fetch, not just its models, so a failed fetch can still give a
// list that carries the failure.
AiModelList build_model_list(AiProviderId provider, const AiExpected<std::vector<AiModel>>& fetched,
                             std::span<const CustomModelRef> custom_models);

const CatRow* catalog_row(AiProviderId provider, std::string_view id);
std::vector<AiModel> catalog_models(AiProviderId provider);
std::optional<ModelPrices> catalog_prices(AiProviderId provider, std::string_view id);
std::optional<CatReasoning> catalog_reasoning(AiProviderId provider, std::string_view id);

std::optional<ModelDetails> read_details(AiProviderId provider, const json::Value& entry);
// Hands out a pointer instead of a copy, so keep body alive and unchanged while the result is in
// use.
const json::Value::Array* list_array(AiProviderId provider, const json::Value& body);
// There are three outcomes: yes, no and no answer. Testing the optional itself only asks whether
// there is an answer.
std::optional<bool> has_capability(const json::Value& show_reply);

AiRequest hosts_request(const AiHttp& http, std::string_view model_id);
AiRequest zdr_request(const AiHttp& http);
std::set<std::string> zdr_hosts(const json::Value& body, std::string_view model_id);
// zdr is a pointer so that a caller can tell "no set at all" (null) from a set that is empty.
AiExpected<std::vector<AiOpenrouterHost>> parse_openrouter_hosts(const json::Value& body,
                                                                 const std::set<std::string>* zdr);

}  // namespace models
}  // namespace zazuv
