#pragma once
// Serialises the atomic writes of one target within the process.

#include <filesystem>
#include <mutex>
#include <string>

namespace zazuv::file_access {

// The lock for a target path: a stripe of a fixed table chosen by the
// path's normal form, so one target always maps to the same mutex while
// unrelated targets rarely share one. Hold it for one write only; never take
// a second stripe while holding one.
std::mutex& target_lock(const std::filesystem::path& target);

// The text of the path's lexically normal form, which the stripe is chosen
// by; a path already in that form is taken as it is.
std::string normal_text(const std::filesystem::path& target);

}  // namespace zazuv::file_access
