#pragma once
// Keeping a scene's stored date fields in step when a metadata patch moves
// it on the story time line by its display date (`story_date`) or its sort
// key (`story_sort`) alone: `when` follows, the other of the two is derived,
// and `when_end` moves by the same distance so the scene keeps its length.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"
#include "core/project/records/meta_patch.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::timeline {

// The key's text after the patch: the patch's value when it has the key (a
// null, a non-text or a blank text gives none; a text is trimmed), else the
// current non-empty text.
std::optional<std::string> story_time_text(const yaml::Generic::Map* patch_meta, const yaml::Generic::Map& current,
                                           std::string_view key);
// Adds the derived keys to the patch's `meta`; a patch that sets `when`
// itself, or a scene without `when`, is left alone.
void keep_story_date_in_step(const ProjectStore& store, const yaml::Generic::Map& current, MetaPatch& patch);

}  // namespace zazuv::timeline
