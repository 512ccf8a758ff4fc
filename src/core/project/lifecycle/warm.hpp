#pragma once
// Warm-up before a project is loaded: its text files are read once in
// parallel so that the load that follows finds them in the system's cache.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/fs/file_access.hpp"

namespace zazuv::warm {

// Files above this size are left to the load itself.
inline constexpr std::uint64_t kMaxWarmBytes = 2097152;

// Told after each file with the number done and the total.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// The text files of a project folder, in path order.
std::vector<std::filesystem::path> collect_files(const FileAccess& fa, const std::filesystem::path& root);
// Adds the accepted files below a folder. Links, hidden names and temporary
// files are never taken and never walked into.
void walk_dir(const FileAccess& fa, const std::filesystem::path& folder,
              std::span<const std::string_view> extensions, bool recursive,
              std::vector<std::filesystem::path>& out);
// Reads every file once with up to `threads` workers (at least one, at most
// one per file) and answers how many were started. A fault of a worker
// reaches the caller after all stopped.
std::size_t read_ahead(const FileAccess& fa, const std::vector<std::filesystem::path>& files, std::size_t threads,
                const Progress& progress);

}  // namespace zazuv::warm
