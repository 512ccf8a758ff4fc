#pragma once
// The custom codex kinds in `zazuv.yaml` (`codex_kinds`): one definition put
// into the current list, and a whole list written into the file in place
// and into the store. The kind commands check names and ids before and
// rebuild the codex indexes after; the caller holds the store lock.

#include <vector>

#include "base/error.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::plot {

// The kinds of the stored configuration with `def` in place of the kind of
// its id, or appended when the id is new. Changes nothing.
std::vector<CodexKindDef> upsert_codex_kind(const ProjectStore& store, const CodexKindDef& def);

// Writes the list in this order (an empty list removes the key); an old
// item whose kind did not change keeps its exact lines. On success the file
// and the stored configuration hold the list. The list is taken as changes
// to the stored configuration's kinds, made on the kinds of the file as it
// is under the write lock: a kind another program saved meanwhile stays.
Result<void> write_codex_kinds(ProjectStore& store, const std::vector<CodexKindDef>& planned);

}  // namespace zazuv::plot
