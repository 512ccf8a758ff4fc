/*
 * Answers which codex kind an index entry has, or none. A document outside the trash is judged by
 * its path; a trashed one by the folder id kept in its front matter, and without that id it has no
 * kind.
 */
#include "core/project/kinds/node_kind.hpp"

namespace zazuv::codex {

std::optional<CodexKind> path_kind(std::string_view path) {
  const auto kind = kinds::kind_of_path(path);
  if (!kind) return std::nullopt;
  return kinds::kind_tag(*kind);
}

std::optional<CodexKind> kind_tag_of_id(std::string_view id) {
  const auto kind = kinds::parse_kind_id(id);
  if (!kind) return std::nullopt;
  return kinds::kind_tag(*kind);
}

std::optional<CodexKind> node_kind(const IndexEntry& entry) {
  const DocEntry* doc = entry.doc();
  if (!doc) return std::nullopt;
  if (!entry.in_trash) return path_kind(entry.path);
  if (!doc->front.trashed_from) return std::nullopt;
  return kind_tag_of_id(*doc->front.trashed_from);
}

bool is_codex_entry(const IndexEntry& entry) { return node_kind(entry).has_value(); }

}  // namespace zazuv::codex
