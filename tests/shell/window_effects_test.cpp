/*
 * Checks the two steps of giving a window its backdrop. pick_vibrancy turns a build number, a
 * wanted effect and the transparency setting into a choice; apply_vibrancy carries the choice out
 * on a window and reports what was applied, with a reason if there is one. The second step runs
 * against a fake that logs its operations as text, so the tests fix their order and not just the
 * result.
 */
#include <gtest/gtest.h>

#include "shell/window_effects.hpp"

namespace zazuv::window {
namespace {

// Records the backdrop operations; apply and the transparent background
// fail on request.
class FakeWindow final : public WindowEffects {
 public:
  void clear_effects() override { calls.push_back("clear"); }
  std::optional<std::string> apply_effect(Material m, bool dark) override {
    calls.push_back(fmt::format("apply {} {}", m == Material::mica ? "mica" : "acrylic", dark ? "dark" : "light"));
    return apply_fails;
  }
  std::optional<std::string> set_backdrop_colour(bool opaque) override {
    calls.push_back(opaque ? "opaque" : "transparent");
    // Only the transparent request can fail, so the fallback to an opaque background can be
    // followed to its end.
    return opaque ? std::nullopt : transparent_fails;
  }
  std::vector<std::string> calls;
  // Returned after the call is logged, so a failed apply still shows up in `calls`.
  std::optional<std::string> apply_fails;
  std::optional<std::string> transparent_fails;
};

TEST(WindowEffectsTest, TheChoiceFollowsTheBuildAndTheTransparencySetting) {
  struct Case {
    std::uint32_t build;
    VibrancyEffect effect;
    bool transparency;
    VibrancyChoice want;
  };
  // The pairs around 22000 and 17763 pin the first build for mica and for acrylic. The build is
  // judged before the setting: 17000 with transparency off answers unsupported, not
  // transparency_off. An effect of none clears the backdrop whatever the other two say, even for
  // build 0.
  const Case cases[] = {
      {22000, VibrancyEffect::mica, true, Material::mica},
      {21999, VibrancyEffect::mica, true, NotApplied{"unsupported"}},
      {17763, VibrancyEffect::acrylic, true, Material::acrylic},
      {17762, VibrancyEffect::acrylic, true, NotApplied{"unsupported"}},
      {22631, VibrancyEffect::mica, false, NotApplied{"transparency_off"}},
      {17000, VibrancyEffect::mica, false, NotApplied{"unsupported"}},
      {0, VibrancyEffect::none, false, ClearBackdrop{}},
      {22631, VibrancyEffect::none, true, ClearBackdrop{}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_vibrancy(c.build, c.effect, c.transparency), c.want) << c.build;
  // This system has no materials: both answer unsupported.
  EXPECT_EQ(pick_vibrancy(os_build_number(), VibrancyEffect::mica, transparency_enabled()),
            VibrancyChoice(NotApplied{"unsupported"}));
  EXPECT_EQ(pick_vibrancy(os_build_number(), VibrancyEffect::acrylic, transparency_enabled()),
            VibrancyChoice(NotApplied{"unsupported"}));
}

TEST(WindowEffectsTest, TheWindowEndsFullyTranslucentOrFullyOpaque) {
  FakeWindow ok;
  EXPECT_EQ(apply_vibrancy(&ok, Material::acrylic, true), (VibrancyResult{AppliedEffect::acrylic, std::nullopt}));
  EXPECT_EQ(ok.calls, (std::vector<std::string>{"clear", "apply acrylic dark", "transparent"}));

  FakeWindow none;
  EXPECT_EQ(apply_vibrancy(&none, ClearBackdrop{}, false), (VibrancyResult{AppliedEffect::none, std::nullopt}));
  EXPECT_EQ(none.calls, (std::vector<std::string>{"clear", "opaque"}));

  FakeWindow off;
  EXPECT_EQ(apply_vibrancy(&off, NotApplied{"transparency_off"}, false),
            (VibrancyResult{AppliedEffect::none, "transparency_off"}));
  EXPECT_EQ(off.calls, (std::vector<std::string>{"clear", "opaque"}));

  FakeWindow refused;
  refused.apply_fails = "no compositor";
  EXPECT_EQ(apply_vibrancy(&refused, Material::mica, false),
            (VibrancyResult{AppliedEffect::none, "failed: no compositor"}));
  // After the failed apply no transparent background is tried; the window is cleared again and
  // made opaque.
  EXPECT_EQ(refused.calls, (std::vector<std::string>{"clear", "apply mica light", "clear", "opaque"}));

  FakeWindow half;
  half.transparent_fails = "no alpha";
  EXPECT_EQ(apply_vibrancy(&half, Material::mica, true), (VibrancyResult{AppliedEffect::none, "failed: no alpha"}));
  // Here mica is already on when the background fails, so the second clear has to take it off
  // again.
  EXPECT_EQ(half.calls, (std::vector<std::string>{"clear", "apply mica dark", "transparent", "clear", "opaque"}));

  // Without a window only the answer is given.
  EXPECT_EQ(apply_vibrancy(nullptr, ClearBackdrop{}, true), (VibrancyResult{AppliedEffect::none, std::nullopt}));
}

}  // namespace
}  // namespace zazuv::window
