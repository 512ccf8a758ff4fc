/*
 * Judges whether a stored scene record still describes the scene's text, and loads or writes that
 * record as JSON. Loading goes from the id to a path, a bounded read and parse_scene_memory, and
 * yields none at the first step that fails. Judging is separate: a loaded record may be out of
 * date, so scene_state has to be asked before its content is relied on.
 */
#include "core/ai/memory.hpp"

#include "base/hash/hash_hex.hpp"
#include "base/ids.hpp"
#include "core/ai/memfile.hpp"

namespace zazuv::memory {
namespace {
// A scene memory is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kMaxRecordBytes = 4 * 1024 * 1024;
}  // namespace

std::filesystem::path scenes_dir(const std::filesystem::path& root) { return root / ".zazuv" / "ai" / "scenes"; }

std::filesystem::path scene_file(const std::filesystem::path& root, std::string_view id) {
  return scenes_dir(root) / (std::string(id) + ".json");
}

std::string content_hash(std::string_view title, std::string_view body) {
  std::string text;
  text.reserve(title.size() + 1 + body.size());
  text.append(title).append("\n").append(body);
  return project::hash_hex(text);
}

SceneState scene_state(const SceneMemory* record, std::string_view title, std::string_view body) {
  if (!record) return SceneState::missing;
  if (record->hash == content_hash(title, body)) return SceneState::fresh;
  // The fingerprint is worked out only when the exact hash differs. A record without a readable
  // shape cannot be called near, so it is stale.
  auto stored = record->shape ? memfile::parse_fingerprint(*record->shape) : std::nullopt;
  if (!stored) return SceneState::stale;
  return memfile::is_near(*stored, memfile::fingerprint_words(title, body)) ? SceneState::changed
                                                                            : SceneState::stale;
}

bool is_current(SceneState state) { return state == SceneState::fresh || state == SceneState::changed; }

std::optional<SceneMemory> parse_scene_memory(std::string_view text, std::string_view id) {
  auto record = json::read_text<SceneMemory>(text);
  if (!record || record->v != 1 || record->id != id) return std::nullopt;
  return std::move(*record);
}

std::optional<SceneMemory> load_scene_memory(const FileAccess& files, const std::filesystem::path& root,
                                             std::string_view id) {
  // The id becomes a file name, so it is checked before a path is built from it.
  if (!ids::is_valid_id(id)) return std::nullopt;
  auto bytes = files.read_regular(scene_file(root, id), kMaxRecordBytes);
  // The size is tested here too, whatever the reader does with its limit; exactly 4 MiB still
  // passes.
  if (!bytes || bytes->size() > kMaxRecordBytes) return std::nullopt;
  return parse_scene_memory(*bytes, id);
}

std::string write_scene_memory(const SceneMemory& record) {
  return json::to_json(record, json::Layout::Indented) + "\n";
}

}  // namespace zazuv::memory
