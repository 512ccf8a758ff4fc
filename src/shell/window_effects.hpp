#pragma once
// The window's backdrop: whether a translucent material can be shown, and
// putting the outcome on the window so that it is either fully translucent
// (one material, a transparent page background) or fully opaque (no
// material, the background colour 15, 12, 10), never half-way.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/project/records/app_payloads.hpp"

namespace zazuv::window {

// The materials need Windows builds above these.
inline constexpr std::uint32_t kMicaMinBuild = 22000;
inline constexpr std::uint32_t kAcrylicMinBuild = 17763;

enum class Material : std::uint8_t { mica, acrylic };
struct ClearBackdrop {
  bool operator==(const ClearBackdrop&) const = default;
};
// Why nothing is applied: "unsupported" or "transparency_off".
struct NotApplied {
  std::string reason;
  bool operator==(const NotApplied&) const = default;
};
using VibrancyChoice = std::variant<Material, ClearBackdrop, NotApplied>;

// The three backdrop operations of a window; the failing ones give the
// system's text.
class WindowEffects {
 public:
  virtual ~WindowEffects() = default;
  virtual void clear_effects() = 0;
  virtual std::optional<std::string> apply_effect(Material material, bool dark) = 0;
  // Opaque (15, 12, 10, 255) or fully transparent (0, 0, 0, 0).
  virtual std::optional<std::string> set_backdrop_colour(bool opaque) = 0;
};

// The running system's build number of the materials' platform; 0 on a
// system that has none of them (so both answer "unsupported").
std::uint32_t os_build_number();
// False only when the system's transparency setting reads as off; this
// system keeps no such setting, which counts as on.
bool transparency_enabled();

VibrancyChoice pick_vibrancy(std::uint32_t build, VibrancyEffect requested, bool transparency);
// Without a window only the answer is given.
VibrancyResult apply_vibrancy(WindowEffects* window, const VibrancyChoice& choice, bool dark);
void restore_opaque(WindowEffects* window);

}  // namespace zazuv::window
