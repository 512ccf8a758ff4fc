#pragma once
// The story memory's write side: one model request per scene, the record
// read from its answer, the memory's status, estimate and clearing, and the
// name resolution against the codex that the tasks share.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/value.hpp"
#include "core/ai/memory.hpp"
#include "core/ai/project_view.hpp"
#include "core/ai/scene_memory.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/task_records.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::memory {

struct NameResolver {
  std::set<std::string> ids;
  std::map<std::string, std::string> by_name;  // lookup form to entry id
};

// Trimmed, NFC, lower-cased.
std::string normalize_name(std::string_view text);
NameResolver build_resolver(const std::vector<ai::ViewEntry>& entries);
struct Resolved {
  std::optional<std::string> id;  // the entry, when the name is one of its names
  std::string text;               // the trimmed name
};
Resolved resolve_name(const NameResolver& resolver, std::string_view text);

// The kind word shown for an entry: a custom kind's own name, else the
// built-in word.
std::string kind_word(const ai::ViewEntry& entry);
// One "id\tkind\ttitle\taliases\n" line per entry, by id; none without
// entries.
std::optional<std::string> entries_context(const std::vector<ai::ViewEntry>& entries);
std::string scene_text(const ai::ViewDocument& doc);
std::string format_count_line(std::string_view a, std::uint32_t count, std::string_view b);
// What a build sends, for consent.
std::vector<ai::AiSend> sends(const ai::ProjectView& view);

// A string gives one item, an array its strings; trimmed, blanks dropped.
std::vector<std::string> string_list_of(const json::Value* value);

struct ReplyContext {
  const ai::ViewDocument& doc;
  const NameResolver& resolver;
  AiProviderId provider;
  std::string_view model;
  std::string built;
};
// The record of a scene from the model's answer, or none when the answer
// holds no object with a summary.
std::optional<SceneMemory> parse_reply(const ai::ModelAnswer& answer, const ReplyContext& ctx);

struct CurrentMemories {
  std::map<std::string, SceneMemory> current;  // counted current for the text now
  std::map<std::string, SceneMemory> all;      // every record that loads
};
CurrentMemories collect_current_memories(const FileAccess& files, const std::filesystem::path& root,
                                         const ai::ProjectView& view);

// What a build needs besides the view and the model call.
struct MemoryJob {
  std::uint32_t job = 0;
  ai::CancelFlag cancel;
  stats::ClockPtr clock;
  std::function<void(const ai::AiMemoryProgress&)> progress;
  // The ids the open project knows now; none when the project is no longer
  // open or its view is incomplete.
  std::function<std::optional<std::set<std::string>>()> known_now;
};

Result<ai::AiMemoryBuilt> build(const FileAccess& files, const std::filesystem::path& root,
                                const ai::ProjectView& view, const ai::AiModelRef& model,
                                const ai::ModelCall& call, ai::AiMemoryScope scope, const MemoryJob& job);
ai::AiMemoryStatus status(const FileAccess& files, const std::filesystem::path& root, const ai::ProjectView& view);

struct ModelFacts {
  std::uint32_t context = 0;
  std::optional<double> usd_in;   // per million tokens
  std::optional<double> usd_out;
  std::uint32_t thinking_reserve = 0;
  bool cloud = false;
  bool consent_needed = false;
};
ai::AiMemoryEstimate estimate(const FileAccess& files, const std::filesystem::path& root,
                              const ai::ProjectView& view, const ai::AiModelRef& model, ai::AiMemoryScope scope,
                              const ModelFacts& facts);
Result<void> clear(const FileAccess& files, const std::filesystem::path& root);
ai::AiMemoryBuilt stopped_before_start(const FileAccess& files, const std::filesystem::path& root,
                                       const ai::ProjectView& view, ai::AiFailureKind kind);
// Removes memory files of ids neither the view nor `known` holds, older
// than ten minutes.
void remove_orphans(const FileAccess& files, const std::filesystem::path& root, const ai::ProjectView& view,
                    const std::set<std::string>& known);

}  // namespace zazuv::memory
