#pragma once
// The folders of a project that belong to the program or to git, never to
// the writer: no restore, resolution or history walk touches them.

#include <string_view>

namespace zazuv::history {

// True when the path is the folder or lies below it, byte for byte.
bool is_inside_folder(std::string_view path, std::string_view folder);
// `.git` and the program's own local, cache, conflict, recovery and AI
// folders, ASCII letter case ignored.
bool is_internal_path(std::string_view rel);

}  // namespace zazuv::history
