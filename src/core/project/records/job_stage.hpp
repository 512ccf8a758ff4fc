#pragma once
// The stage a long job (a compile, an import) reports its progress in.

#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class JobStage { reading, writing, done };

constexpr auto json_enum(std::type_identity<JobStage>) {
  return json::enumeration<JobStage>("JobStage", "reading", "writing", "done");
}

}  // namespace zazuv
