/*
 * Checks where the app keeps its data and what its small stores do with missing, damaged or
 * invalid content. The folders come from environment variables, so each test points HOME at a
 * scratch folder through `home_dirs`, which sets the variables first and then calls
 * `dirs_from_env`. The stores get the resulting `AppDirs` and work on real files below that
 * folder. The environment belongs to the whole process, so `set_env` remembers the earlier values
 * and `TearDown` puts them back.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/app_dirs.hpp"
#include "shell/device_store.hpp"
#include "shell/recent_store.hpp"
#include "shell/settings_store.hpp"

namespace zazuv::lib {
namespace {

// A scratch folder and environment variables put back afterwards.
class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder; leftovers under the same name are removed first.
    root_ = std::filesystem::temp_directory_path() /
            ("zazuv-appdata-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    for (auto& [name, old] : saved_) {
      // A variable that didn't exist before is removed again, not set to an empty text, since the
      // code under test can tell the two apart.
      if (old) ::setenv(name.c_str(), old->c_str(), 1); else ::unsetenv(name.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  void set_env(const std::string& name, const char* value) {
    // Only the first change saves the old value. A test may set HOME twice, and saving again would
    // record the scratch folder as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value, 1); else ::unsetenv(name.c_str());
  }
  // A null profile removes the variable. The XDG variables are cleared too, so the machine's own
  // settings can't move the folders.
  AppDirs home_dirs(const char* profile = nullptr) {
    set_env("HOME", root_.c_str());
    set_env("XDG_CONFIG_HOME", nullptr);
    set_env("XDG_DATA_HOME", nullptr);
    set_env("ZAZUV_PROFILE", profile);
    return dirs_from_env();
  }
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(AppDataTest, FoldersFollowHomeXdgAndTheProfile) {
  AppDirs plain = home_dirs();
  EXPECT_EQ(*plain.roaming, root_ / ".config/org.zazuv.desktop");
  EXPECT_EQ(*plain.local, root_ / ".local/share/org.zazuv.desktop");
  EXPECT_EQ(*repos_dir(plain), *plain.local / "repos");
  EXPECT_EQ(*settings_file(plain, "recent"), *plain.roaming / "recent.json");

  AppDirs alpha = home_dirs("alpha");
  // For the settings files the profile goes into the file name; for the repos and themes it
  // becomes a folder of its own.
  EXPECT_EQ(*settings_file(alpha, "recent"), *alpha.roaming / "recent-alpha.json");
  EXPECT_EQ(*repos_dir(alpha), *alpha.local / "profiles/alpha/repos");
  EXPECT_EQ(*themes_dir(alpha), *alpha.roaming / "profiles/alpha/themes");

  set_env("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
  // A relative path is not accepted here, so the data folder falls back to the one below HOME.
  set_env("XDG_DATA_HOME", "relative/ignored");
  AppDirs xdg = dirs_from_env();
  EXPECT_EQ(*xdg.roaming, root_ / "cfg/org.zazuv.desktop");
  EXPECT_EQ(*xdg.local, root_ / ".local/share/org.zazuv.desktop");
}

TEST_F(AppDataTest, WithoutHomeTheFoldersAreUnknown) {
  // Called for its effect on the environment: it clears the XDG variables, which could otherwise
  // still supply the folders once HOME is gone.
  home_dirs();
  set_env("HOME", nullptr);
  AppDirs none = dirs_from_env();
  EXPECT_FALSE(repos_dir(none));
  ASSERT_FALSE(profile_data_dir(none));
  EXPECT_EQ(profile_data_dir(none).error().kind, IpcErrorKind::io);
  // `rfind` with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(profile_data_dir(none).error().message.rfind("the app data folder is unknown: ", 0), 0u);
  EXPECT_EQ(themes_dir(none).error().message.rfind("no app config folder: ", 0), 0u);
  // Unlike the others, this function has a fallback and still gives a folder.
  EXPECT_EQ(app_data_dir(none).filename(), "zazuv-update");
  EXPECT_TRUE(recent::list_projects(none).empty());
}

TEST_F(AppDataTest, EnvSecondsReadsPositiveWholeNumbers) {
  // Blanks around the number are allowed, but 0, a sign, trailing letters or an empty text give no
  // value at all.
  struct Case { const char* text; std::optional<std::uint64_t> want; };
  for (const Case& c : {Case{" 45 ", 45}, Case{"0", std::nullopt}, Case{"abc", std::nullopt},
                        Case{"-3", std::nullopt}, Case{"12s", std::nullopt}, Case{"", std::nullopt}}) {
    set_env("ZAZUV_TEST_SECS", c.text);
    EXPECT_EQ(env_seconds("ZAZUV_TEST_SECS"), c.want) << c.text;
  }
}

TEST_F(AppDataTest, RecentListAndReopenRecordRoundTrip) {
  AppDirs dirs = home_dirs();
  EXPECT_TRUE(recent::list_projects(dirs).empty());
  EXPECT_EQ(recent::read_reopen(dirs), recent::Reopen{});
  std::vector<RecentProject> list{{"/a/Novel", "Novel", "2026-01-01T00:00:00Z"}};
  // Here an empty optional means success, while `write_reopen` answers true.
  EXPECT_EQ(recent::remember_project(dirs, list), std::nullopt);
  EXPECT_TRUE(recent::write_reopen(dirs, recent::Reopen{"/a/Novel", std::nullopt}));
  // The list is read back after the reopen record was written, so it shows that the second write
  // kept the first key.
  EXPECT_EQ(recent::list_projects(dirs), list);
  EXPECT_EQ(recent::read_reopen(dirs), (recent::Reopen{"/a/Novel", std::nullopt}));
  // The two keys live side by side in one file.
  EXPECT_TRUE(std::filesystem::exists(*settings_file(dirs, "recent")));
}

TEST_F(AppDataTest, AStoreThatIsNotAnObjectIsNeverWrittenOver) {
  AppDirs dirs = home_dirs();
  // Opening a stream for writing doesn't create folders, so the settings folder has to exist
  // first.
  std::filesystem::create_directories(*dirs.roaming);
  { std::ofstream(*settings_file(dirs, "recent")) << "[1,2"; }
  EXPECT_FALSE(recent::write_reopen(dirs, recent::Reopen{"/x", std::nullopt}));
  std::ifstream in(*settings_file(dirs, "recent"));
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[1,2");
}

TEST_F(AppDataTest, TitleForPath) {
  std::vector<RecentProject> list{{"/b/Known", "Shown Title", "2026-01-01T00:00:00Z"}};
  // A title stored for the path wins over the folder name.
  EXPECT_EQ(recent::title_for_path(list, "/b/Known"), "Shown Title");
  EXPECT_EQ(recent::title_for_path({}, "D:/Books/Novel"), "Novel");
  // Only the forward slash separates parts here, so a path with backslashes comes back whole.
  EXPECT_EQ(recent::title_for_path({}, "D:\\Books\\Novel\\"), "D:\\Books\\Novel\\");
}

TEST_F(AppDataTest, StartupConfirmationKeepsLastOnlyWhenOpened) {
  const recent::Reopen both{"/p", "/p"};
  // After a successful open the first field stays and the second is cleared; after a failed one
  // both are cleared.
  EXPECT_EQ(recent::after_startup(both, true), (recent::Reopen{"/p", std::nullopt}));
  EXPECT_EQ(recent::after_startup(both, false), recent::Reopen{});
}

TEST_F(AppDataTest, DeviceIdIsKeptAndAnInvalidOneReplaced) {
  AppDirs dirs = home_dirs();
  const std::string first = device_id(dirs);
  // The first call creates the id and stores it; the second must read it back, not make another.
  EXPECT_EQ(device_id(dirs), first);
  { std::ofstream(*settings_file(dirs, "device")) << R"({"id":")" << std::string(41, 'a') << R"("})"; }
  const std::string fresh = device_id(dirs);
  EXPECT_NE(fresh, std::string(41, 'a'));
  // The replacement is stored as well, so it stays the same from then on.
  EXPECT_EQ(device_id(dirs), fresh);
}

TEST_F(AppDataTest, ProbeAnswersForFoldersAndMissingPaths) {
  EXPECT_EQ(recent::probe_folder(root_, std::chrono::seconds(2)), recent::Probe::exists);
  EXPECT_EQ(recent::probe_folder(root_ / "gone", std::chrono::seconds(2)), recent::Probe::missing);
}

TEST_F(AppDataTest, AProfileNameIsOneToThirtyTwoLettersDigitsOrHyphens) {
  // The alphabet and six digits make 32 characters, the longest name allowed; one more digit makes
  // 33 and is refused. Letters outside ASCII, broken UTF-8, dots and slashes are refused too.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"writer-2", "writer-2"}, {"A", "A"}, {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz0123456", std::nullopt}, {"writer 2", std::nullopt}, {"", std::nullopt},
      {".", std::nullopt}, {"../x", std::nullopt}, {"\xc3\xa4rger", std::nullopt}, {"w\xff", std::nullopt}};
  for (const auto& [value, want] : cases) {
    AppDirs dirs = home_dirs(value);
    EXPECT_EQ(profile_from_env(), want) << value;
    EXPECT_EQ(dirs.profile, want) << value;
    // The coarser test only asks whether the variable exists.
    EXPECT_TRUE(profile_is_set()) << value;
  }
  home_dirs(nullptr);
  EXPECT_FALSE(profile_is_set());
  EXPECT_EQ(profile_from_env(), std::nullopt);
  // An invalid value keeps the data out of any profile folder.
  AppDirs spaced = home_dirs("../../elsewhere");
  // The path parts in the value are not used: the repos lie in the same place as without a
  // profile.
  EXPECT_EQ(*repos_dir(spaced), *spaced.local / "repos");
}

}  // namespace
}  // namespace zazuv::lib
