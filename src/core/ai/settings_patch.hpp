#pragma once
// One change to the AI settings (the argument of ai_settings_set): its
// record, its checks, and how it is applied to a loaded ai.json record.
// The AI service runs check, load, apply, key deletion and save under its
// settings lock; nothing here touches a file or the key store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "core/ai/endpoints.hpp"
#include "core/ai/settings.hpp"

namespace zazuv {

// The custom endpoint as the writer enters it.
struct AiEndpointInput {
  std::string name;
  std::string base_url;
  AiEndpointFormat format = AiEndpointFormat::openai_chat;
  bool operator==(const AiEndpointInput&) const = default;
};

// Every key optional; absent and null both leave the setting alone.
struct AiSettingsPatch {
  std::optional<AiModelRef> model;
  std::optional<std::string> ollama_endpoint;
  std::optional<bool> keep_fresh;
  std::optional<AiCustomModel> add_custom;
  std::optional<AiModelRef> remove_custom;
  std::optional<AiOpenrouterRoute> openrouter;
  std::optional<AiEndpointInput> set_endpoint;
  std::optional<bool> remove_endpoint;
};

constexpr auto json_record(std::type_identity<AiEndpointInput>) {
  return json::record<AiEndpointInput>("AiEndpointInput", json::field("name", &AiEndpointInput::name),
                                       json::field("base_url", &AiEndpointInput::base_url),
                                       json::field("format", &AiEndpointInput::format));
}

constexpr auto json_record(std::type_identity<AiSettingsPatch>) {
  using P = AiSettingsPatch;
  return json::record<P>("AiSettingsPatch", json::field("model", &P::model).defaulted(),
                         json::field("ollama_endpoint", &P::ollama_endpoint).defaulted(),
                         json::field("keep_fresh", &P::keep_fresh).defaulted(),
                         json::field("add_custom", &P::add_custom).defaulted(),
                         json::field("remove_custom", &P::remove_custom).defaulted(),
                         json::field("openrouter", &P::openrouter).defaulted(),
                         json::field("set_endpoint", &P::set_endpoint).defaulted(),
                         json::field("remove_endpoint", &P::remove_endpoint).defaulted());
}

}  // namespace zazuv

namespace zazuv::settings {

// A patch whose values passed the checks: the Ollama address normalised,
// the custom model id trimmed, the endpoint's name and address checked.
struct CheckedPatch {
  AiSettingsPatch patch;
  std::optional<AiEndpoint> endpoint;  // set_endpoint in stored form (no id yet)
};

// The checks that come before the file is loaded, in their order; the
// first refusal is the answer (Invalid with the check's own text).
Result<CheckedPatch> check_patch(AiSettingsPatch patch);

// What applying a patch changed beyond the record.
struct PatchEffects {
  // Key-store entries of endpoints that are gone, deleted once the file is
  // saved; the first endpoint's (the one in use) comes last.
  std::vector<std::string> delete_keys;
  bool endpoint_changed = false;
  bool endpoint_removed = false;
  bool ollama_given = false;
  bool openrouter_given = false;
};

// Applies a checked patch to a loaded record, in the fixed order: the
// endpoint (set or removed), model, Ollama address, keep-fresh, add and
// remove custom models, the OpenRouter route. `new_id` makes the id of a new
// endpoint (4 random bytes as hex in the service).
PatchEffects apply_patch(AiFile& file, const CheckedPatch& checked, const std::function<std::string()>& new_id);

// Takes the provider out of every project's consent and consent kinds.
void drop_consent(AiFile& file, AiProviderId provider);

}  // namespace zazuv::settings
