/*
 * Checks how a project folder is recognised as lying inside a cloud-synced folder. The tests begin
 * with the pure path rules for listed roots, go on to the OneDrive roots read from a registry and
 * the known folder layouts, and end with find_sync_root, which joins these with marker files on a
 * real disk. The environment comes in as a lookup function, so the variables of the machine play
 * no part. The list of known roots outlives a single call: loading replaces it, and the registry
 * test leaves it empty.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/fs/disk_file_access.hpp"
#include "core/project/syncroot/syncroot.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::syncroot {
namespace {

// The lambda holds its own copy of the map, so the lookup stays usable after this function
// returns. An absent name answers nullopt, which is different from a variable set to an empty
// text.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SyncRootMatch, WindowsFormIgnoresCaseAndSeparatorsAndAnswersTheRootAsListed) {
  const std::vector<std::string> roots{"C:\\Users\\Ann\\OneDrive"};
  // The last argument selects the Windows form. The answer is the root's own spelling, not the
  // part of the path that matched it, so lower case and forward slashes in the path do not leak
  // into the result.
  EXPECT_EQ(match_path("c:/users/ann/onedrive/Book", env_of({}), roots, true), "C:\\Users\\Ann\\OneDrive");
  EXPECT_EQ(match_path("C:\\Users\\Ann\\OneDrive\\", env_of({}), roots, true), "C:\\Users\\Ann\\OneDrive");
  // Component by component: a longer sibling name is no match.
  EXPECT_FALSE(match_path("C:\\Users\\Ann\\OneDriveX\\Book", env_of({}), roots, true));
  // The plain form compares as written.
  EXPECT_FALSE(match_path("c:/users/ann/onedrive/Book", env_of({}), roots, false));
}

TEST(SyncRootMatch, BareDrivesAndBlankRootsAreSkippedAndTheEnvironmentComesFirst) {
  const std::vector<std::string> roots{"  C:  ", "", "/", "/home/ann/Sync"};
  // Were the blank-padded "C:" taken as a root, C:\Book and everything else on that drive would
  // count as synced. "/" would do the same in the plain form.
  EXPECT_FALSE(match_path("C:\\Book", env_of({}), {"  C:  ", ""}, true));
  EXPECT_FALSE(match_path("/anything", env_of({}), {"/"}, false));
  EXPECT_EQ(match_path("/home/ann/Sync/Book", env_of({}), roots, false), "/home/ann/Sync");
  auto env = env_of({{"OneDriveCommercial", " /home/ann "}, {"OneDrive", "/home/ann/Work"}});
  // The listed /home/ann/Sync is the closer folder, but the environment is asked first and its
  // /home/ann already contains the path. The blanks around the variable's value are trimmed from
  // the answer.
  EXPECT_EQ(match_path("/home/ann/Sync/Book", env, roots, false), "/home/ann");
  // Both variables contain this path; the folder from OneDrive is answered, not the wider one from
  // OneDriveCommercial.
  EXPECT_EQ(match_path("/home/ann/Work/Book", env, roots, false), "/home/ann/Work");
}

TEST(SyncRootRegistry, ReadsBothSourcesInOrderKeepingDuplicates) {
  MemoryRegistry reg;
  const std::string mounts = "Software\\SyncEngines\\Providers\\OneDrive";
  const std::string accounts = "Software\\Microsoft\\OneDrive\\Accounts";
  reg.add_subkey(mounts, "a");
  reg.add_subkey(mounts, "b");
  reg.add_subkey(mounts, std::string(300, 'x'));  // a name too long for the buffer
  // The length is given because the constructor would otherwise stop at the NUL: 8 bytes of path,
  // the NUL and 4 bytes of junk make 13. The root read back must end at the NUL.
  reg.set_value(mounts + "\\a", "MountPoint", std::string("D:\\Cloud\0junk", 13));
  reg.set_value(mounts + "\\b", "Other", "E:\\Nope");
  reg.set_value(mounts + "\\" + std::string(300, 'x'), "MountPoint", "F:\\Long");
  reg.add_subkey(accounts, "Personal");
  reg.add_subkey(accounts, "Business1");
  reg.set_value(accounts + "\\Personal", "UserFolder", "D:\\Cloud");
  reg.set_value(accounts + "\\Business1", "UserFolder", "C:\\Users\\Ann\\OneDrive - Firm");
  ::testing::internal::CaptureStderr();
  load_onedrive_roots(reg);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Mount "a" gives the first D:\Cloud and account Personal the second. Mount "b" has no
  // MountPoint value and the 300-character name is skipped, so neither adds a root.
  EXPECT_EQ(known_roots(), (std::vector<std::string>{"D:\\Cloud", "D:\\Cloud", "C:\\Users\\Ann\\OneDrive - Firm"}));
  EXPECT_NE(log.find("OneDrive folders from the registry: 3"), std::string::npos);

  // This system has no registry: the list is emptied, and nothing is said.
  ::testing::internal::CaptureStderr();
  load_onedrive_roots();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(known_roots().empty());
  // With the environment empty, a D:\Cloud left over from the first load would be the root found
  // here.
  EXPECT_FALSE(detect("D:\\Cloud\\Book", env_of({}), true));
}

TEST(SyncRootLayouts, CloudDrivesAndProfileFolders) {
  EXPECT_EQ(windows_cloud_root("G:\\My Drive\\Novel", std::nullopt), "G:\\My Drive");
  // A cloud drive's root is the drive and its first folder, with the path's own case kept and
  // slashes turned into backslashes.
  EXPECT_EQ(windows_cloud_root("g:/shared drives/x", std::nullopt), "g:\\shared drives");
  EXPECT_FALSE(windows_cloud_root("G:\\Novel", std::nullopt));
  const std::string profile = "C:\\Users\\Ann";
  EXPECT_EQ(windows_cloud_root("C:\\Users\\Ann\\iCloudDrive\\Novel", profile), "C:\\Users\\Ann\\iCloudDrive");
  EXPECT_EQ(windows_cloud_root("C:\\Users\\Ann\\iCloudDrive", profile), "C:\\Users\\Ann\\iCloudDrive");
  // The profile folder itself is no root; only a known cloud folder directly below it is.
  EXPECT_FALSE(windows_cloud_root("C:\\Users\\Ann", profile));
  EXPECT_FALSE(windows_cloud_root("C:\\Users\\Ann\\Documents\\Novel", profile));

  const std::filesystem::path home = "/home/ann";
  EXPECT_EQ(library_cloud_root("/home/ann/Library/CloudStorage/Box-Ann/Book", home),
            std::filesystem::path("/home/ann/Library/CloudStorage/Box-Ann"));
  EXPECT_EQ(library_cloud_root("/home/ann/Library/Mobile Documents/com~apple~CloudDocs", home),
            std::filesystem::path("/home/ann/Library/Mobile Documents/com~apple~CloudDocs"));
  // CloudStorage only holds the roots, so the path needs one more component, such as Box-Ann,
  // before there is an answer.
  EXPECT_FALSE(library_cloud_root("/home/ann/Library/CloudStorage", home));
  EXPECT_FALSE(library_cloud_root("/home/ann/Library/CloudStorage/Box", std::nullopt));
}

TEST(SyncRootFull, AMarkerAboveTheFolderMakesItsFolderTheRootEvenAsAFile) {
  testing::TempDir tmp;
  const auto book = tmp / "Sync" / "Books" / "Novel";
  std::filesystem::create_directories(book);
  testing::put_file(tmp / "Sync" / ".stfolder", "");  // a file, not a folder
  DiskFileAccess fa;
  // The search climbs from Novel through Books to Sync. Environment and roots are empty, so only
  // the marker can give this answer.
  EXPECT_EQ(find_sync_root(fa, book, env_of({}), {}, false), tmp / "Sync");
  // Without markers the home-folder layout and the OneDrive roots are asked.
  std::filesystem::remove(tmp / "Sync" / ".stfolder");
  const auto cloud = tmp / "Library" / "CloudStorage" / "Drive-Ann" / "Novel";
  std::filesystem::create_directories(cloud);
  auto env = env_of({{"HOME", tmp.path().string()}});
  EXPECT_EQ(find_sync_root(fa, cloud, env, {}, false), tmp / "Library" / "CloudStorage" / "Drive-Ann");
  // The marker had to be removed before this: it would give the same answer here without the
  // listed root, and the last check would find a root where none is expected.
  EXPECT_EQ(find_sync_root(fa, book, env, {(tmp / "Sync").string()}, false), tmp / "Sync");
  EXPECT_FALSE(find_sync_root(fa, book, env, {}, false));
}

}  // namespace
}  // namespace zazuv::syncroot
