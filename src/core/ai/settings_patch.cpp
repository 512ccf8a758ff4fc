/*
 * Carries a settings change from request to record in two steps. check_patch refuses bad values
 * and normalises good ones without seeing the record; apply_patch then edits the loaded record in
 * memory and reports what is left to do outside it, such as keys to delete, in PatchEffects. A
 * provider's consent is withdrawn through drop_consent when its address changes or its endpoint
 * goes.
 */
#include "core/ai/settings_patch.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace zazuv::settings {
namespace {

constexpr std::uint32_t kMinContext = 1024;
constexpr std::uint32_t kMaxContext = 10'000'000;

// Origins compared for a changed address: one without an origin differs
// from one with.
bool same_origin(std::string_view a, std::string_view b) {
  // Two addresses that both lack an origin also count as different, so apply_patch then gives up
  // the stored key.
  auto oa = endpoint::origin_of(a);
  auto ob = endpoint::origin_of(b);
  return oa && ob && *oa == *ob;
}

// Without an id, all of the provider's custom models go; with one, only exact matches.
void erase_custom_models(AiFile& file, AiProviderId provider, const std::optional<std::string>& id = std::nullopt) {
  std::erase_if(file.custom, [&](const AiCustomModel& m) { return m.provider == provider && (!id || m.id == *id); });
}

}  // namespace

Result<CheckedPatch> check_patch(AiSettingsPatch patch) {
  CheckedPatch out;
  if (patch.ollama_endpoint) patch.ollama_endpoint = TRY(check_ollama_endpoint(*patch.ollama_endpoint));
  if (patch.add_custom) {
    patch.add_custom->id = unicode::trim_white_space(patch.add_custom->id);
    if (patch.add_custom->id.empty()) return std::unexpected(CoreError::Invalid("the custom model id is blank"));
    const auto& ctx = patch.add_custom->context;
    if (ctx && (*ctx < kMinContext || *ctx > kMaxContext))
      return std::unexpected(CoreError::Invalid("a custom model's context is 1,024–10,000,000 tokens"));
  }
  // A remove_endpoint of false counts as absent and may accompany set_endpoint.
  const bool removing = patch.remove_endpoint.value_or(false);
  if (patch.set_endpoint && removing)
    return std::unexpected(CoreError::Invalid("set_endpoint and remove_endpoint can't go together"));
  if (patch.set_endpoint) {
    AiEndpoint e;
    e.name = TRY(endpoint::check_name(patch.set_endpoint->name));
    e.base_url = TRY(endpoint::check_base_url(patch.set_endpoint->base_url));
    e.format = std::string(endpoint::format_word(patch.set_endpoint->format));
    out.endpoint = std::move(e);
  }
  out.patch = std::move(patch);
  return out;
}

void drop_consent(AiFile& file, AiProviderId provider) {
  for (auto& [project, providers] : file.consents) std::erase(providers, provider);
  // Projects left with no provider are dropped, so no empty entries stay behind.
  std::erase_if(file.consents, [](const auto& entry) { return entry.second.empty(); });
  for (auto& [project, providers] : file.consent_sends) providers.erase(provider);
  std::erase_if(file.consent_sends, [](const auto& entry) { return entry.second.empty(); });
}

PatchEffects apply_patch(AiFile& file, const CheckedPatch& checked, const std::function<std::string()>& new_id) {
  const AiSettingsPatch& p = checked.patch;
  PatchEffects fx;
  if (checked.endpoint) {
    const AiEndpoint& in = *checked.endpoint;
    if (file.endpoints.empty()) {
      AiEndpoint e = in;
      e.id = new_id();
      file.endpoints.push_back(std::move(e));
      drop_consent(file, AiProviderId::custom);
      fx.endpoint_changed = true;
    } else {
      AiEndpoint& saved = file.endpoints.front();
      // A changed path on the same origin drops consent but keeps the id and its key; another
      // origin also retires the id; a new name alone does neither.
      if (saved.base_url != in.base_url || saved.format != in.format) {
        drop_consent(file, AiProviderId::custom);
        fx.endpoint_changed = true;
      }
      if (!same_origin(saved.base_url, in.base_url)) {
        // The entry name is built from the old id, so it is queued before the id is replaced.
        fx.delete_keys.push_back(endpoint::custom_key(saved.id));
        saved.id = new_id();
      }
      saved.name = in.name;
      saved.base_url = in.base_url;
      saved.format = in.format;
    }
  } else if (p.remove_endpoint.value_or(false)) {
    if (!file.endpoints.empty()) {
      // Only the first endpoint is ever used or given a key; any others a
      // hand-edited file holds go with it, so none of them takes its place,
      // and so does any key stored under their ids.
      for (std::size_t i = file.endpoints.size(); i-- > 0;)
        fx.delete_keys.push_back(endpoint::custom_key(file.endpoints[i].id));
      file.endpoints.clear();
    }
    if (file.model && file.model->provider == AiProviderId::custom) file.model.reset();
    erase_custom_models(file, AiProviderId::custom);
    drop_consent(file, AiProviderId::custom);
    // Both flags are set even when no endpoint was saved.
    fx.endpoint_changed = true;
    fx.endpoint_removed = true;
  }
  // Comes after the removal, so a model given in the same patch outlives the reset above.
  if (p.model) file.model = p.model;
  if (p.ollama_endpoint) {
    if (*p.ollama_endpoint != file.ollama_endpoint) drop_consent(file, AiProviderId::ollama);
    file.ollama_endpoint = *p.ollama_endpoint;
    fx.ollama_given = true;
  }
  if (p.keep_fresh) file.keep_fresh = *p.keep_fresh;
  if (p.add_custom) {
    // Erasing first turns an add with a known id into a replacement at the end of the list, not a
    // duplicate.
    erase_custom_models(file, p.add_custom->provider, p.add_custom->id);
    file.custom.push_back(*p.add_custom);
  }
  // Runs after the add, so a patch that adds and removes the same model ends without it.
  if (p.remove_custom) erase_custom_models(file, p.remove_custom->provider, p.remove_custom->model);
  if (p.openrouter) {
    file.openrouter = p.openrouter;
    fx.openrouter_given = true;
  }
  return fx;
}

}  // namespace zazuv::settings
