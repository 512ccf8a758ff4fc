#include "core/project/kinds/codex_kinds.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::project {

std::vector<CodexKindDef> codex_kinds(const ProjectStore& store) {
  std::vector<CodexKindDef> out = format::read_codex_kinds(store.config);
  auto defined = [&](const std::string& slug) {
    return std::any_of(out.begin(), out.end(), [&](const CodexKindDef& k) { return k.id == slug; });
  };
  std::set<std::string> found;
  for (const auto& [id, entry] : store.index.entries) {
    if (!entry.is_doc() || entry.in_trash) continue;
    std::optional<kinds::Kind> kind = kinds::kind_of_path(entry.path);
    if (!kind || kind->builtin || !codex::is_valid_kind_slug(kind->slug) || defined(kind->slug)) continue;
    found.insert(kind->slug);
  }
  for (const std::string& slug : found) out.push_back(CodexKindDef{slug, slug, Ink::nezumi, false});
  return out;
}

}  // namespace zazuv::project
