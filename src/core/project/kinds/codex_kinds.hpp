#pragma once
// The codex kinds of the open project: those the project file defines, and
// those its files use without a definition.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::project {

// The kinds of `codex_kinds` in zazuv.yaml, in file order, then one kind for
// each custom kind folder that documents outside the trash lie in and that
// the file does not define: in slug order, named by the slug, `nezumi`, not
// listed.
std::vector<CodexKindDef> codex_kinds(const ProjectStore& store);

}  // namespace zazuv::project

namespace zazuv::kinds {

// The kind a request names: a built-in kind without a slug, or a custom kind
// the project has among its kinds. Invalid "kind_unknown: a custom kind
// needs its id, a built-in none" for any other pair, "kind_unknown: no Codex
// kind `{}`" for an unknown slug.
Result<Kind> resolve_kind(const ProjectStore& store, CodexKind kind, const std::optional<std::string>& slug);

}  // namespace zazuv::kinds
