#pragma once
// The bridge from the folder view to the shared AI project view that the
// BM25 retrieval reads.

#include "core/ai/project_view.hpp"
#include "mcp/folder_view.hpp"

namespace zazuv::view {

// One document per scene that has an id, every codex entry (with its enabled
// aliases), no folders.
// Without `bodies`, the documents' bodies are left empty.
ai::ProjectView to_project_view(const FolderView& view, bool bodies = true);

}  // namespace zazuv::view
