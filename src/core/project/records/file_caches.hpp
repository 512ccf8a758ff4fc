#pragma once
// Facts about project files kept while the project is open, each valid only
// while the file's size and modification time are exactly those recorded:
// picture sizes of the assets folder and content hashes of research files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zazuv {

struct ImageSizeEntry {
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ResearchHashEntry {
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
  std::string hash;
};

// Keyed by project-relative path.
using ImageSizeCache = std::map<std::string, ImageSizeEntry>;
using ResearchHashCache = std::map<std::string, ResearchHashEntry>;

}  // namespace zazuv
