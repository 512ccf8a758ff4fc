/*
 * Holds what is remembered about one scene and describes its JSON form. Beside each struct stands
 * a json_record that pairs keys with members, and the record of SceneMemory nests the other two
 * through who, where and tokens, so a new member reaches the stored form only once it is named in
 * both places.
 */
#pragma once
// The story memory of one scene, as stored in .zazuv/ai/scenes/<id>.json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/provider_id.hpp"

namespace zazuv {

// Either field may be absent, and an absent one is left out of the JSON altogether, so code that
// uses a reference has to cope with an id alone, a name alone, or neither.
struct AiMemoryRef {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct AiTokens {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t cached = 0;
};

struct SceneMemory {
  std::uint32_t v = 1;
  std::string id;
  std::string hash;
  AiProviderId provider = AiProviderId::anthropic;
  std::string model;
  std::string built;
  std::string summary;
  std::vector<AiMemoryRef> who;
  std::vector<AiMemoryRef> where;
  // Its field has no omit_absent, so the key is written even without a value; shape below is the
  // one member of this struct that is left out when absent.
  std::optional<std::string> when;
  std::vector<std::string> changes;
  std::vector<std::string> entries;
  AiTokens tokens;
  std::optional<std::string> shape;
};

}  // namespace zazuv

#include "base/json/record.hpp"

namespace zazuv {

constexpr auto json_record(std::type_identity<AiMemoryRef>) {
  return json::record<AiMemoryRef>("AiMemoryRef",
                                   json::field("id", &AiMemoryRef::id).omit_absent(),
                                   json::field("name", &AiMemoryRef::name).omit_absent());
}

constexpr auto json_record(std::type_identity<AiTokens>) {
  return json::record<AiTokens>("AiTokens", json::field("input", &AiTokens::input),
                                json::field("output", &AiTokens::output),
                                json::field("cached", &AiTokens::cached));
}

constexpr auto json_record(std::type_identity<SceneMemory>) {
  return json::record<SceneMemory>(
      "SceneMemory", json::field("v", &SceneMemory::v), json::field("id", &SceneMemory::id),
      json::field("hash", &SceneMemory::hash), json::field("provider", &SceneMemory::provider),
      json::field("model", &SceneMemory::model), json::field("built", &SceneMemory::built),
      json::field("summary", &SceneMemory::summary), json::field("who", &SceneMemory::who),
      json::field("where", &SceneMemory::where), json::field("when", &SceneMemory::when),
      json::field("changes", &SceneMemory::changes), json::field("entries", &SceneMemory::entries),
      json::field("tokens", &SceneMemory::tokens), json::field("shape", &SceneMemory::shape).omit_absent());
}

}  // namespace zazuv
