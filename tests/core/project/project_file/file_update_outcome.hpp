#pragma once
// What the project-file edit tests look at after an update: the update
// itself and what it warned on stderr.

#include <string>
#include <string_view>

#include "core/project/project_file/field_edit.hpp"
#include "support/golden.hpp"

namespace zazuv::testing {

inline std::string project_fixture(std::string_view name) { return fixture_file("project", name); }

struct UpdateOutcome {
  project::FileUpdate update;
  std::string warned;
};

}  // namespace zazuv::testing
