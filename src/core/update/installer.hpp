#pragma once
// Starting a verified installer on Linux: the bytes go into a fresh private
// folder "<name>-<random>-updater-<random>" (mkdtemp, 0700) in the system's
// temporary folder, as an executable file only this user can touch, and run
// detached in a session of their own with the argument "--passive". The
// folder's name is the one the leftover clean-up looks for.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/update/update_records.hpp"

namespace zazuv::update {

inline constexpr std::string_view kPassiveArgument = "--passive";

// The started installer's path, or why it did not start (io: the file
// could not be written; install: it could not be run).
std::expected<std::filesystem::path, UpdateFailure> start_installer(std::string_view bytes, std::string_view app_name);

}  // namespace zazuv::update
