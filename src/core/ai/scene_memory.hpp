#pragma once
// The story memory of one scene, as stored in .zazuv/ai/scenes/<id>.json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/provider_id.hpp"

namespace zazuv {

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
  std::optional<std::string> when;
  std::vector<std::string> changes;
  std::vector<std::string> entries;
  AiTokens tokens;
  std::optional<std::string> shape;
};

}  // namespace zazuv
