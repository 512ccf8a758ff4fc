#pragma once
// Reading the story memory: where a scene's record lives, whether it still
// stands for the scene's text, and loading it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs/file_access.hpp"
#include "core/ai/scene_memory.hpp"

namespace zazuv::memory {

enum class SceneState : std::uint8_t { fresh, changed, stale, missing };

// <root>/.zazuv/ai/scenes and <root>/.zazuv/ai/scenes/<id>.json.
std::filesystem::path scenes_dir(const std::filesystem::path& root);
std::filesystem::path scene_file(const std::filesystem::path& root, std::string_view id);

// BLAKE3 of the title, one line feed and the body, in hexadecimal.
std::string content_hash(std::string_view title, std::string_view body);

// How a record stands against the scene's text now: fresh while the hash
// matches, changed while the fingerprint is near, else stale; missing
// without a record.
SceneState scene_state(const SceneMemory* record, std::string_view title, std::string_view body);
bool is_current(SceneState state);

// The record of one scene: none for an id that is no valid id, a file that
// is missing, unreadable or not a SceneMemory, a `v` other than 1, or a
// record of another scene. An out-of-date hash still loads.
std::optional<SceneMemory> load_scene_memory(const FileAccess& files, const std::filesystem::path& root,
                                             std::string_view id);
std::optional<SceneMemory> parse_scene_memory(std::string_view text, std::string_view id);
// Two-space indented JSON with one line feed at the end.
std::string write_scene_memory(const SceneMemory& record);

}  // namespace zazuv::memory
