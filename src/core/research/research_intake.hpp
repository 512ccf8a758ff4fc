#pragma once
// Taking one offered file into the research folder: found again when the
// same content is already there, else written under a free name, a text
// note with an id of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/research/file_class.hpp"

namespace zazuv {
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::research {

struct ResearchFile {
  std::string path;  // project-relative
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
};

// The regular files below "research", depth first; hidden names and
// unfinished writes skipped; a subfolder that cannot be listed is warned
// about and skipped. No folder gives an empty list.
Result<std::vector<ResearchFile>> walk_folder(ProjectStore& store);
// Makes the folder when missing and writes a new file "{stem}.{ext}" (or
// "{stem}-{n}.{ext}" when taken, ignoring case); answers its path.
Result<std::string> write_unique_file(ProjectStore& store, std::string_view stem, std::string_view ext,
                                      std::string_view bytes);
// The first research file, in walk order, with exactly these bytes.
Result<std::optional<std::string>> find_duplicate(ProjectStore& store, std::string_view bytes);
// The path now holding the content: a duplicate's, or the new file's.
Result<std::string> add_one_file(ProjectStore& store, std::string_view name, std::string_view bytes,
                                 const FileClass& kind);

}  // namespace zazuv::research
