#pragma once
// What a reader of a source fills in memory before anything is written: the
// new project's manuscript and trash trees, research files, staged pictures,
// issues and the label and status lists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/picture/stage_image.hpp"
#include "core/import/import_records.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv::import {

struct ImportItem {
  std::string name;  // the title the binder item will carry
  FrontMatter front;
  std::string body;  // documents only
  std::vector<ImportItem> children;  // folders only
  bool is_doc = false;
  // Where a document read from a Markdown folder stood there (relative to
  // the source); empty for other sources. Links between documents are
  // followed by it.
  std::string source;
};

ImportItem new_doc_item(std::string name, FrontMatter front, std::string body);
ImportItem new_folder_item(std::string name, FrontMatter front, std::vector<ImportItem> children);

struct ImportResearchFile {
  std::string name;
  std::string bytes;
  std::optional<std::string> extension;
};

struct ImportBatch {
  std::vector<ImportItem> manuscript;
  std::vector<ImportItem> trash;
  std::vector<ImportResearchFile> research_files;
  assets::ImageBatch images;  // staged pictures and their index by content hash
  std::vector<ImportIssue> issues;
  std::optional<std::vector<TagDef>> labels;
  std::optional<std::vector<TagDef>> statuses;
};

using ProgressFn = std::function<void(ImportStage stage, std::uint32_t done, std::uint32_t total)>;

// How deep imported folders may nest below "manuscript" or "trash": the
// history's library refuses a working tree whose folders nest 100 deep, and
// that first folder and the project's own take the rest. A reader reports
// what lies deeper as nested too deep and leaves it out.
inline constexpr std::size_t kMaxFolderDepth = 98;
inline constexpr std::string_view kNestedTooDeep = "its items are nested too deep";

void push_issue(ImportBatch& batch, ImportIssueKind kind, std::string_view item, std::optional<std::string> detail);

}  // namespace zazuv::import
