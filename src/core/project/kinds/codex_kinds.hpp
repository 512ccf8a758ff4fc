#pragma once
// The codex kinds of the open project: those the project file defines, and
// those its files use without a definition.

#include <vector>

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
