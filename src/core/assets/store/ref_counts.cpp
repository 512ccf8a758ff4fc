/*
 * Counts for each picture path how many documents and templates use it. Documents come from the
 * store's index, templates from their folder, and both pass through doc_assets, so the same rules
 * decide what counts as a use. A source that cannot be read is skipped, so the result is a plain
 * map without an error.
 */
#include "core/assets/store/ref_counts.hpp"

#include <algorithm>

#include "core/assets/image_link.hpp"
#include "core/assets/image_scan.hpp"
#include "core/project/project_store.hpp"
#include "core/project/templates/template.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::assets {

std::vector<std::string> doc_assets(std::string_view path, const FrontMatter& front, std::string_view body) {
  std::vector<std::string> used = image_target_set(path, body);
  auto portrait = front.extra.find("portrait");
  if (portrait != front.extra.end()) {
    // A portrait that the body links as well is already in the list; adding it again would count
    // this document twice.
    if (auto p = parse_portrait(&portrait->second); p && std::ranges::find(used, *p) == used.end()) {
      used.push_back(std::move(*p));
    }
  }
  return used;
}

std::map<std::string, std::size_t> ref_counts(ProjectStore& store) {
  std::map<std::string, std::size_t> counts;
  for (const auto& [id, entry] : store.index.entries) {
    const DocEntry* doc = entry.doc();
    if (doc == nullptr) continue;
    for (const std::string& p : doc_assets(entry.path, doc->front, doc->body)) ++counts[p];
  }
  // Templates count too; a templates folder that cannot be read adds none.
  auto info = project::stat(store.files, "templates");
  if (!info || !*info || !(*info)->is_dir) return counts;
  auto names = project::list_dir_names(store.files, "templates");
  if (!names) return counts;
  for (const std::string& name : *names) {
    const std::string path = "templates/" + name;
    if (!templates::is_template_path(path)) continue;
    auto t = templates::resolve_template(store, path);
    // One template that does not resolve is passed over, and the rest are still counted.
    if (!t) continue;
    for (const std::string& p : doc_assets(path, t->front, t->body)) ++counts[p];
  }
  return counts;
}

}  // namespace zazuv::assets
