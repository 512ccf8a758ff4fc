#pragma once
// Shows a file or folder selected in the desktop's file manager: the
// freedesktop FileManager1 interface on the session bus, and when no file
// manager answers there, the containing folder handed to the desktop's
// opener (lib::open_in_browser).

#include <expected>
#include <filesystem>

#include "base/io_error.hpp"

namespace zazuv::lib {

// `item` is an absolute path that exists. The error is the opener's when the
// fallback could not be started; nothing waits for the file manager.
std::expected<void, IoError> show_in_file_manager(const std::filesystem::path& item);

}  // namespace zazuv::lib
