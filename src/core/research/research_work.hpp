#pragma once
// The work behind the research commands, each on a copied handle: the
// listing, one file the interface holds, files picked on disk, and the
// path on disk of one listed file for the system's file manager.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/research/research_records.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::research {

inline constexpr std::size_t kMaxImportPaths = 50;

Result<ResearchListing> list_research(ProjectHandle& handle);
// The name is cut to its part after the last '/' or '\' and trimmed.
Result<ResearchAdded> add_file(ProjectHandle& handle, const std::optional<std::string>& instance,
                               std::string_view name, std::string_view bytes);
// At most 50 paths; each is read only when it is a regular file of at most
// 100 MiB, and one bad path never stops the others.
Result<ResearchAdded> import_files(ProjectHandle& handle, const std::vector<std::string>& paths);
// The listed file's final path, refused unless it is a regular file inside
// the research folder under the listed name.
Result<std::filesystem::path> resolve_item_path(ProjectHandle& handle, std::string_view path);

}  // namespace zazuv::research
