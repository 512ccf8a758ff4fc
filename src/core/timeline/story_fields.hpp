#pragma once
// The story-time fields a scene and a codex entry keep in the `meta`
// mapping of their own front matter, set from the timeline view: a scene's
// start, end, memory flag, participants, plotlines, location and synopsis;
// a character's birth and death; any entry's date and end date. Typed dates
// are stored as canonical text; the edits are written together or not at
// all.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "core/project/project_store.hpp"
#include "core/timeline/event_records.hpp"
#include "core/timeline/snapshot_records.hpp"

namespace zazuv::timeline {

// Key to the value to set, or to null for a removal.
using MetaEdits = std::map<std::string, yaml::Generic>;

Result<TimelineSnapshot> set_scene_fields(ProjectHandle& handle, std::string_view id,
                                          const TimelineScenePatch& patch);
Result<TimelineSnapshot> set_codex_dates(ProjectHandle& handle, std::string_view id,
                                         const TimelineCodexPatch& patch);

// The key's text once the edits are made: the edited text, none when the
// edit removes it, else the stored non-empty text.
std::optional<std::string> effective_date_text(const MetaEdits& edits, const yaml::Generic::Map& stored,
                                               std::string_view key);

}  // namespace zazuv::timeline
