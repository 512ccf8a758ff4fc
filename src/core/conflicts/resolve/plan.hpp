#pragma once
// The exact bytes a resolution would write to a conflict's target, worked
// out without writing anything, with the refusals of what may not be
// written there.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/conflicts/resolve/conflict_load.hpp"
#include "core/project/conflicts/progress_record.hpp"

namespace zazuv::conflicts {

// None when nothing is to be written (`mine`, or a text equal to the
// target's). Refusals: Conflict "this comparison" when the copy is gone;
// Invalid "the copy has no safe place to write" for a target that may not
// be written or a text that would give it another identity; Invalid "the
// saved document does not read" / "the replacement file does not read".
Result<std::optional<std::string>> plan_resolution(const ProjectStore& store, const LoadedConflict& conflict,
                                                   const Resolution& resolution);

}  // namespace zazuv::conflicts
