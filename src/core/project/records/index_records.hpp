#pragma once
// The records the binder index is built from, and the few questions the
// index asks of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/frontmatter/front_matter.hpp"
#include "core/text/counts.hpp"

namespace zazuv::records {

// A top-level key of the metadata holding a text.
std::optional<std::string> extra_text(const FrontMatter& fm, std::string_view key);
// A top-level key holding the boolean false.
bool extra_is_false(const FrontMatter& fm, std::string_view key);

inline const FrontMatter& folder_front(const FolderMeta& m) { return m.front; }
inline FrontMatter& folder_front_mut(FolderMeta& m) { return m.front; }
inline const std::vector<std::string>& folder_order(const FolderMeta& m) { return m.order; }
// The record a folder without a folder file gets.
FolderMeta made_folder_meta(std::string id, std::string title, std::vector<std::string> order);

}  // namespace zazuv::records
