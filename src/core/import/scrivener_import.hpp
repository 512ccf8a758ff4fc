#pragma once
// A Scrivener 3 project read into an import batch: the binder's draft,
// other top-level items and trash as trees, file items as research files,
// labels, statuses, keywords, synopses, notes, comments and pictures; what
// does not come across is recorded as issues.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/import/import_batch.hpp"

namespace zazuv::import {

inline constexpr std::uint64_t kMaxScrivenerFileBytes = 52'428'800;

// The project's single .scrivx file, or a refusal (scrivener_2, no_scrivx).
Result<std::filesystem::path> locate_scrivx(const FileAccess& fs, const std::filesystem::path& source);
Result<ImportBatch> read_scrivener(const FileAccess& fs, const std::filesystem::path& source,
                                   const std::filesystem::path& scrivx, const ProgressFn& progress);

// The reading of the project file alone, as the driver and the fuzz target
// use it: the XML parsed with a document type declaration refused.
struct ScrivxCheck {
  bool ok = false;
  std::string error;
};
ScrivxCheck parse_scrivx_text(std::string_view bytes);

std::string slugify(std::string_view text);
std::optional<std::string> label_slug(std::string_view name);
std::optional<std::string> status_slug(std::string_view name);

}  // namespace zazuv::import
