#pragma once
// Leftover installer folders: every installation runs its installer from a
// fresh private folder "<name>-<random>-updater-<random>" in the system's
// temporary folder; a later start removes the ones old enough.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace zazuv::update {

inline constexpr std::chrono::seconds kStaleInstallerAge{600};

// Removes the folders of `folder` whose name begins with `name` "-" and
// contains "-updater-", last modified at least `min_age` ago, that are real
// folders (not links); gives how many went. Errors are skipped.
std::size_t remove_stale_installers(const std::filesystem::path& folder, std::string_view name,
                                    std::chrono::seconds min_age);

}  // namespace zazuv::update
