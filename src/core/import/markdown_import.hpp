#pragma once
// A folder tree of Markdown files read into an import batch: folders that
// hold Markdown become binder folders, Markdown files documents, with their
// front matter mapped, other encodings decoded and the pictures they use
// staged. Only a folder that cannot be listed stops the reading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/import/import_batch.hpp"

namespace zazuv::import {

inline constexpr std::uint64_t kMaxMarkdownBytes = 10'485'760;
inline constexpr std::uint64_t kMaxPictureBytes = 52'428'800;

Result<ImportBatch> read_markdown(const FileAccess& fs, const std::filesystem::path& source,
                                  const ProgressFn& progress);

// Drops leading digits and the blanks, dots, underscores and hyphens after
// them, unless nothing would be left.
std::string title_from_name(std::string_view name);
std::string lower_extension(std::string_view name);
bool is_markdown_file(std::string_view name);
bool is_image_file(std::string_view name);
// Components outside the common leading part of two '/'-separated folders.
std::uint32_t folder_distance(std::string_view a, std::string_view b);

// A ":" with only ASCII letters, digits, "+", "." and "-" before it.
bool has_scheme(std::string_view target);
// The folder part of a '/'-separated path; empty at the top.
std::string folder_of(std::string_view rel);
// A relative path resolved in a '/'-separated folder: "." and empty parts
// skipped, ".." going up; none when it leaves the top or a part is unsafe.
std::optional<std::string> resolve_against(std::string_view doc_folder, std::string_view path);

}  // namespace zazuv::import
