/*
 * Decides whether a project path belongs to a reserved folder, by lowering its ASCII letters and
 * comparing it with a fixed list.
 */
#include "core/history/git/internal_path.hpp"

#include <string>

namespace zazuv::history {

bool is_inside_folder(std::string_view path, std::string_view folder) {
  // The "/" check keeps ".gitignore" from counting as inside ".git".
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool is_internal_path(std::string_view rel) {
  std::string lower(rel);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Entries must be lower case, as the path is lowered first.
  static constexpr std::string_view kInternal[] = {".git",        ".zazuv/conflicts", ".zazuv/recovery",
                                                   ".zazuv/local", ".zazuv/cache",     ".zazuv/ai"};
  for (std::string_view folder : kInternal) {
    if (is_inside_folder(lower, folder)) return true;
  }
  return false;
}

}  // namespace zazuv::history
