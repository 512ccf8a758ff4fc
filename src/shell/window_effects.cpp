/*
 * Chooses a window backdrop and puts it on the window. pick_vibrancy decides from its arguments
 * alone, and apply_vibrancy carries the choice out and reports what was reached. Outcomes without
 * a material go through restore_opaque, which accepts a null window.
 */
#include "shell/window_effects.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace zazuv::window {

// Zero lies below both minimum builds, so a material requested with this number is "unsupported".
std::uint32_t os_build_number() { return 0; }

bool transparency_enabled() { return true; }

VibrancyChoice pick_vibrancy(std::uint32_t build, VibrancyEffect requested, bool transparency) {
  Material candidate = Material::mica;
  switch (requested) {
    case VibrancyEffect::none: return ClearBackdrop{};
    case VibrancyEffect::mica:
      // The build is checked before the transparency setting, so "unsupported" wins when both
      // stand in the way. Build 20000 is refused here yet passes for acrylic.
      if (build < kMicaMinBuild) return NotApplied{"unsupported"};
      candidate = Material::mica;
      break;
    case VibrancyEffect::acrylic:
      if (build < kAcrylicMinBuild) return NotApplied{"unsupported"};
      candidate = Material::acrylic;
      break;
  }
  if (!transparency) return NotApplied{"transparency_off"};
  return candidate;
}

void restore_opaque(WindowEffects* window) {
  if (!window) return;
  window->clear_effects();
  (void)window->set_backdrop_colour(true);
}

VibrancyResult apply_vibrancy(WindowEffects* window, const VibrancyChoice& choice, bool dark) {
  if (std::holds_alternative<ClearBackdrop>(choice)) {
    restore_opaque(window);
    return VibrancyResult{AppliedEffect::none, std::nullopt};
  }
  if (const auto* not_applied = std::get_if<NotApplied>(&choice)) {
    restore_opaque(window);
    return VibrancyResult{AppliedEffect::none, not_applied->reason};
  }
  const Material material = std::get<Material>(choice);
  std::optional<std::string> failure;
  if (!window) {
    failure = "no window";
  } else {
    // The old material goes first so that two never overlap, and the background turns transparent
    // only once the new one is on.
    window->clear_effects();
    failure = window->apply_effect(material, dark);
    if (!failure) failure = window->set_backdrop_colour(false);
  }
  if (failure) {
    util::warn(fmt::format("window effect failed: {}", *failure));
    // The colour call can fail with the material already on, so the material has to be taken off
    // again.
    restore_opaque(window);
    return VibrancyResult{AppliedEffect::none, fmt::format("failed: {}", *failure)};
  }
  return VibrancyResult{material == Material::mica ? AppliedEffect::mica : AppliedEffect::acrylic, std::nullopt};
}

}  // namespace zazuv::window
