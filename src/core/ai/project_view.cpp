/*
 * Answers lookups on a project snapshot by linear scans over its vectors. The folder walk resolves
 * each child id through the same finders, so an id that is listed but absent from the view is
 * skipped. Returned pointers point into the view's own vectors and last only while those stay
 * unchanged.
 */
#include "core/ai/project_view.hpp"

#include <algorithm>

namespace zazuv::view {
namespace {

constexpr unsigned kMaxDepth = 64;

void collect_under(const ai::ProjectView& view, std::string_view folder_id, unsigned depth,
                   std::vector<std::string>& out) {
  // The start folder has depth 0, so depth 64 is still walked; the cap also ends the recursion
  // should folders contain each other.
  if (depth > kMaxDepth) return;
  const ai::ViewFolder* folder = find_folder(view, folder_id);
  if (!folder) return;
  for (const ai::ViewChild& child : folder->children) {
    if (child.is_folder) {
      collect_under(view, child.id, depth + 1, out);
    } else if (find_document(view, child.id)) {
      out.push_back(child.id);
    }
  }
}

}  // namespace

const ai::ViewDocument* find_document(const ai::ProjectView& view, std::string_view id) {
  for (const auto& d : view.documents)
    if (d.id == id) return &d;
  return nullptr;
}

const ai::ViewFolder* find_folder(const ai::ProjectView& view, std::string_view id) {
  for (const auto& f : view.folders)
    if (f.id == id) return &f;
  return nullptr;
}

bool has_lore(const ai::ProjectView& view) {
  return std::any_of(view.entries.begin(), view.entries.end(),
                     [](const ai::ViewEntry& e) { return e.kind == ai::kKindLore; });
}

std::vector<std::string> documents_under(const ai::ProjectView& view, std::string_view folder_id) {
  std::vector<std::string> out;
  collect_under(view, folder_id, 0, out);
  return out;
}

}  // namespace zazuv::view
