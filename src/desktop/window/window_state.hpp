#pragma once
// The window-state file: each window's geometry and flags, kept between
// runs in the application data folder (".window-state.json", or
// ".window-state-P.json" for profile P), written whole and atomically.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zazuv::window_state {

// The kinds of state kept; the shell keeps all six (63).
enum Flag : std::uint32_t {
  kSize = 1, kPosition = 2, kMaximised = 4, kVisible = 8, kDecorations = 16, kFullScreen = 32,
};
inline constexpr std::uint32_t kAllFlags = 63;

struct WindowState {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximised = false;
  bool visible = true;
  bool decorated = false;
  bool full_screen = false;
  bool operator==(const WindowState&) const = default;
};

// ".window-state.json" or ".window-state-<profile>.json".
std::string file_name(const std::optional<std::string>& profile);

// The states by window label; a missing or unreadable file is empty.
std::map<std::string, WindowState> load(const std::filesystem::path& file);
// Replaces the label's state and writes the file; the failure's text.
std::optional<std::string> save(const std::filesystem::path& file, const std::string& label, const WindowState& state,
                                std::uint32_t flags = kAllFlags);

}  // namespace zazuv::window_state
