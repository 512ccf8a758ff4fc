/*
 * Looks up front matter's extra keys, giving one answer for a missing key and for a value of
 * another type, and builds a folder record from its parts.
 */
#include "core/project/records/index_records.hpp"

namespace zazuv::records {

std::optional<std::string> extra_text(const FrontMatter& fm, std::string_view key) {
  auto it = fm.extra.find(std::string(key));
  if (it == fm.extra.end()) return std::nullopt;
  if (const std::string* t = it->second.as_text()) return *t;
  return std::nullopt;
}

bool extra_is_false(const FrontMatter& fm, std::string_view key) {
  auto it = fm.extra.find(std::string(key));
  if (it == fm.extra.end()) return false;
  const bool* b = it->second.as_bool();
  // A value that is no boolean gives a null pointer and so answers false.
  return b && !*b;
}

FolderMeta made_folder_meta(std::string id, std::string title, std::vector<std::string> order) {
  FolderMeta m;
  m.front.id = std::move(id);
  m.front.title = std::move(title);
  m.order = std::move(order);
  return m;
}

}  // namespace zazuv::records
