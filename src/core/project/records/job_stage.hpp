#pragma once
// The progress a long job (a compile, an import) reports: its number, the
// stage it is in and how far that stage has come.

#include <cstdint>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class JobStage { reading, writing, done };

constexpr auto json_enum(std::type_identity<JobStage>) {
  return json::enumeration<JobStage>("JobStage", "reading", "writing", "done");
}

struct JobProgress {
  std::uint32_t job = 0;
  JobStage stage = JobStage::reading;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const JobProgress&) const = default;
};

constexpr auto json_record(std::type_identity<JobProgress>) {
  using P = JobProgress;
  return json::record<P>("JobProgress", json::field("job", &P::job), json::field("stage", &P::stage),
                         json::field("done", &P::done), json::field("total", &P::total));
}

}  // namespace zazuv
