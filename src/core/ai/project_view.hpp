#pragma once
// The self-contained snapshot of a project that AI work reads: documents in
// binder order, codex entries and folders with their texts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zazuv::ai {

struct ViewDocument {
  std::string id;
  std::string title;
  std::string body;  // Markdown, CriticMarkup marks and comments included
  std::vector<std::string> mentioned_entries;
  std::optional<std::string> synopsis;
};

struct ViewChild {
  bool is_folder = false;
  std::string id;
};

struct ViewFolder {
  std::string id;
  std::string title;
  std::vector<ViewChild> children;
  std::optional<std::string> synopsis;
};

// Entry kinds as one byte: the built-in kinds 0 to 3, custom kinds 4.
inline constexpr std::uint8_t kKindLore = 3;
inline constexpr std::uint8_t kKindCustom = 4;

struct ViewEntry {
  std::string id;
  std::string title;
  std::vector<std::string> aliases;           // the enabled ones, in entry order
  std::vector<std::string> disabled_aliases;  // in entry order
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // `meta` as text, in key order
  std::optional<std::string> custom_kind;
  std::optional<std::string> summary;
  bool link = true;
  std::uint8_t kind = 0;
};

struct ProjectView {
  std::string project_id;
  std::string title;
  std::vector<ViewDocument> documents;  // binder order
  std::vector<ViewEntry> entries;
  std::vector<ViewFolder> folders;      // the first is the manuscript root
  std::optional<std::string> logline;
  std::optional<std::string> synopsis;
  std::set<std::string> known_ids;
  bool view_complete = false;
};

}  // namespace zazuv::ai

namespace zazuv::view {

// First match by id, or nullptr.
const ai::ViewDocument* find_document(const ai::ProjectView& view, std::string_view id);
const ai::ViewFolder* find_folder(const ai::ProjectView& view, std::string_view id);
bool has_lore(const ai::ProjectView& view);
// Ids of the documents under a folder, depth first; folders deeper than 64
// levels below the start are not walked.
std::vector<std::string> documents_under(const ai::ProjectView& view, std::string_view folder_id);

}  // namespace zazuv::view
