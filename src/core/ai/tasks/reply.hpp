#pragma once
// Reading model answers: the JSON array (or the separate objects) wherever it
// stands, each task kind's items with the entries it had to skip counted,
// the synopsis text, and the numbered citations of an answer to a question.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/ai/project_view.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/task_records.hpp"

namespace zazuv::reply {

std::optional<std::vector<json::Value>> json_items(std::string_view answer);
std::optional<std::string> str_field(const json::Value& object, std::string_view key);
bool has_text(const json::Value& object, std::string_view key);
// Trimmed, NFC, lower-cased: how two spellings of a name are compared.
std::string fold_key(std::string_view text);
std::optional<std::string> synopsis_text(std::string_view answer);
std::optional<std::string> answer_text(std::string_view answer);
std::optional<CodexKind> parse_kind(std::string_view text);

bool is_note_item(const json::Value& v);
bool is_problem_item(const json::Value& v);
bool is_edit_item(const json::Value& v);
bool is_idea_item(const json::Value& v);

}  // namespace zazuv::reply

namespace zazuv::tasks {

template <class T>
struct ReadItems {
  std::vector<T> items;
  std::uint32_t unreadable = 0;
};

std::optional<ReadItems<ai::AiPlaceItem>> read_feedback(std::string_view answer, std::optional<std::uint32_t> at);
std::optional<ReadItems<ai::AiPlaceItem>> read_continuity(std::string_view answer, const ai::ProjectView& view);
std::optional<ReadItems<ai::AiPlaceItem>> read_edits(std::string_view answer, std::string_view body);
std::optional<ReadItems<ai::AiCodexIdea>> read_ideas(std::string_view answer, const ai::ProjectView& view,
                                                     const std::vector<ai::AiCodexCandidate>& candidates);
// A note with an anchor whose mark and comment the body already holds.
bool note_already_placed(std::string_view body, const ai::AiPlaceItem& item);
ai::AiTaskAnswer failed_answer(ai::AiFailureKind kind, std::optional<std::string> detail);

}  // namespace zazuv::tasks

namespace zazuv::cite {

struct Cited {
  std::string text;
  std::vector<ai::AiCite> cites;
};
// Markers [S<n>] and [S<n> "quote"] become [1], [2], ... by cite; markers
// of keys the plan did not send are removed.
Cited extract_cites(std::string_view answer, const std::vector<std::string>& keys, const ai::ProjectView& view);

}  // namespace zazuv::cite
