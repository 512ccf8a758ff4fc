#pragma once
// Names the story memory keeps meeting that the codex does not know yet,
// offered as new entries, and the writer's list of names not to offer again
// (.zazuv/ai/codex-dismissed.json).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/record.hpp"
#include "core/ai/project_view.hpp"
#include "core/ai/scene_memory.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv {

struct Dismissed {
  std::uint32_t v = 1;
  std::vector<std::string> names;  // folded keys, sorted, each once
};

constexpr auto json_record(std::type_identity<Dismissed>) {
  return json::record<Dismissed>("Dismissed", json::field("v", &Dismissed::v),
                                 json::field("names", &Dismissed::names));
}

}  // namespace zazuv

namespace zazuv::codex_suggest {

inline constexpr std::size_t kMaxCandidates = 30;

inline constexpr std::string_view kDismissedFile = ".zazuv/ai/codex-dismissed.json";

// <root>/.zazuv/ai/codex-dismissed.json
std::filesystem::path dismissed_file(const std::filesystem::path& root);
// The dismissed keys, sorted; any problem with the file gives none.
std::vector<std::string> load_dismissed(const FileAccess& files, const std::filesystem::path& root);
// Adds the names' keys (blank ones dropped) and writes the whole list. A
// caller that shares the project with other programs holds its write lock.
Result<void> dismiss_names(const FileAccess& files, const std::filesystem::path& root,
                           const std::vector<std::string>& names);

// Names of at least two scenes' memories that are no title or alias of an
// entry and not dismissed: most scenes first, then by key, at most 30.
std::vector<ai::AiCodexCandidate> find_unknown_names(const ai::ProjectView& view,
                                                     const std::map<std::string, SceneMemory>& memories,
                                                     const std::vector<std::string>& dismissed);
// Up to 160 characters of the text around the first place the name occurs
// (letter case aside), cut at blanks, with "…" where it was cut.
std::string snippet(std::string_view text, std::string_view name);

}  // namespace zazuv::codex_suggest
