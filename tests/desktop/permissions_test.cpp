/*
 * Pins down what the interface may ask of the desktop shell, and the app settings that go with it.
 * The permission tests take the one resolved table from authority() and pass callers through
 * check, which returns nothing when a call is granted and a message when it is refused. The
 * AppContext tests fix the window, the package version and the updater settings, and the order in
 * which versions compare.
 */
#include <gtest/gtest.h>

#include "desktop/window/app_context.hpp"
#include "desktop/window/permissions.hpp"

namespace zazuv::permissions {
namespace {

// The third value tells whether the call comes from the app's own origin; with false the same
// window is refused below.
const Caller kMain{"main", "main", true};

TEST(PermissionsTest, TheResolvedTableHoldsTheGrantedOperationsOnly) {
  const Authority& a = authority();
  EXPECT_EQ(a.allowed.size(), 119u);
  std::size_t grants = 0;
  for (const auto& [name, list] : a.allowed) grants += list.size();
  // One more than the 119 operations, because window.is_maximised is granted twice and the other
  // 118 once each. Adding an operation means changing these totals and the counts per facility
  // below.
  EXPECT_EQ(grants, 120u);
  EXPECT_EQ(a.allowed.at("window.is_maximised").size(), 2u);
  EXPECT_TRUE(a.denied.empty());
  std::map<std::string, int> by_facility;
  // The facility is the part before the first dot, so window_state.save counts under window_state
  // and not under window.
  for (const auto& [name, list] : a.allowed) ++by_facility[name.substr(0, name.find('.'))];
  EXPECT_EQ(by_facility, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5},
                                                     {"menu", 22}, {"path", 8}, {"resources", 1}, {"store", 14},
                                                     {"tray", 12}, {"webview", 4}, {"window", 35},
                                                     {"window_state", 3}}));
}

TEST(PermissionsTest, CallsAreCheckedByNameWindowAndOrigin) {
  const Authority& a = authority();
  for (std::string_view ok : {"window.start_dragging", "window.minimise", "window.toggle_maximise", "window.close",
                              "window.set_full_screen", "window.start_resize_dragging", "app.version",
                              "dialog.open", "store.set", "window_state.save"}) {
    EXPECT_EQ(check(a, ok, kMain), std::nullopt) << ok;
  }
  // Neighbours of granted operations are refused: window.toggle_maximise passes, but
  // window.maximise does not. Names absent from the table are refused with the same message.
  for (std::string_view refused : {"window.maximise", "window.unmaximise", "window.show", "window.hide",
                                   "window.set_title", "window.set_size", "app.exit", "webview.create",
                                   "updater.check", "updater.install", "updater.download_and_install"}) {
    EXPECT_EQ(check(a, refused, kMain), fmt::format("Command {} not allowed by ACL", refused)) << refused;
  }
  // Another origin, or another window, gets no facility operation at all.
  EXPECT_EQ(check(a, "window.minimise", Caller{"main", "main", false}),
            "Command window.minimise not allowed by ACL");
  EXPECT_EQ(check(a, "app.name", Caller{"other", "other", true}), "Command app.name not allowed by ACL");
  EXPECT_TRUE(is_facility_call("window.minimise"));
  // A plain command name such as project_open is no facility call.
  EXPECT_FALSE(is_facility_call("project_open"));
}

TEST(AppContextTest, TheOneWindowAndTheVersion) {
  const context::AppContext c = context::build_app_context(interface::InterfaceAssets{});
  const context::WindowEntry* main = context::find_window(c, "main");
  // The fields are read through this pointer next, so the test must stop here if the window is
  // missing.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(main->title, "Zazuv");
  EXPECT_EQ(main->start_page, "index.html");
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 820);
  EXPECT_EQ(main->min_width, 720);
  EXPECT_EQ(main->min_height, 480);
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->create_at_start);
  EXPECT_FALSE(main->shell_file_drops);
  EXPECT_EQ(context::find_window(c, "other"), nullptr);
  EXPECT_EQ(c.package.version, (context::SemVer{0, 1, 0, "beta.1"}));
  EXPECT_EQ(c.package.short_name, "zazuv");
  // The settings are searched as text, so these checks depend on the exact spelling without
  // spaces.
  EXPECT_NE(c.service_settings.at("updater").find(R"("requireSignedVersion":true)"), std::string::npos);
  EXPECT_NE(c.service_settings.at("updater").find(R"("windows":{"installMode":"passive"})"), std::string::npos);
  EXPECT_NE(c.service_settings.at("updater").find("alpha-ai.json"), std::string::npos);
}

TEST(AppContextTest, VersionsCompareAsSemanticVersions) {
  using context::compare;
  using context::parse_semver;
  // Dereferences the result unchecked, so it is meant for well-formed versions only.
  const auto v = [](std::string_view s) { return *parse_semver(s); };
  // A pre-release comes before its release.
  EXPECT_LT(compare(v("0.1.0-beta.1"), v("0.1.0")), 0);
  EXPECT_LT(compare(v("0.1.0-beta.1"), v("0.1.0-beta.2")), 0);
  // Numeric parts compare as numbers: as text, 10 would come before 2.
  EXPECT_LT(compare(v("0.1.0-beta.2"), v("0.1.0-beta.10")), 0);
  // A numeric part ranks below one with letters.
  EXPECT_LT(compare(v("0.1.0-1"), v("0.1.0-alpha")), 0);
  // When all shared parts are equal, the version with fewer parts is lower.
  EXPECT_LT(compare(v("0.1.0-beta"), v("0.1.0-beta.1")), 0);
  EXPECT_GT(compare(v("0.2.0"), v("0.1.9")), 0);
  // Build metadata after the plus sign plays no part in the order.
  EXPECT_EQ(compare(v("1.0.0+build"), v("1.0.0")), 0);
  // In turn: a missing patch number, a leading zero, an empty pre-release, letters for numbers and
  // a fourth number.
  for (std::string_view bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", "1.0.0.0"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace zazuv::permissions
