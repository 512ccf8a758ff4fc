/*
 * Joins the kinds defined in the project file with those that only show as folders of indexed
 * documents, and checks requested kinds against that joined list. The list is built anew on each
 * call, so it follows the store's config and index without a cache to refresh.
 */
#include "core/project/kinds/codex_kinds.hpp"

#include <algorithm>

#include <fmt/format.h>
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
  // The set gives slug order and one kind per folder, however many documents lie in it. `out`
  // grows only after the loop, so `defined` sees just the file's own kinds.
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

namespace zazuv::kinds {

Result<Kind> resolve_kind(const ProjectStore& store, CodexKind kind, const std::optional<std::string>& slug) {
  std::optional<Kind> k = kind_from_parts(kind, slug);
  if (!k) return fail(CoreError::Invalid("kind_unknown: a custom kind needs its id, a built-in none"));
  // Built-in kinds need no look at the list; a custom slug must be in it, however well formed.
  if (k->builtin) return *k;
  const std::vector<CodexKindDef> known = project::codex_kinds(store);
  if (std::none_of(known.begin(), known.end(), [&](const CodexKindDef& d) { return d.id == k->slug; }))
    return fail(CoreError::Invalid(fmt::format("kind_unknown: no Codex kind `{}`", k->slug)));
  return *k;
}

}  // namespace zazuv::kinds
