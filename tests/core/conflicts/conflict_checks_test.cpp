/*
 * Covers two checks on conflict requests: whether a request belongs to the current load of the
 * project, and whether a copy's notice file still acknowledges its record. The first needs only a
 * store in memory, the second real files in a temporary folder.
 */
#include "core/project/conflicts/conflict_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hash/hash_hex.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/project_store.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::conflicts {
namespace {

TEST(CheckInstance, PassesOnlyForThisLoadWhileTracking) {
  ProjectStore store;
  store.open_context.instance = "7";
  EXPECT_TRUE(check_instance(store, std::nullopt));
  EXPECT_TRUE(check_instance(store, std::string("7")));
  // The instance is compared as text, so "07" is not "7", and an empty string is a wrong instance,
  // not an absent one.
  for (const char* other : {"6", "", "07"}) {
    auto r = check_instance(store, std::string(other));
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::NoProject);
  }
  // With tracking off, even a request that names no instance is refused.
  store.conflict_tracking = false;
  auto off = check_instance(store, std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().kind(), CoreError::Kind::NoProject);
}

struct NoticeFixture : ::testing::Test {
  testing::TempDir dir;
  ProjectFiles files = project::new_files(dir.path(), std::make_shared<testing::FaultFileAccess>());
  const std::string id = "Scene.dropbox.5.theirs.md";
  const std::string notice = notice_file_name(id);
  void put_notice(std::string_view text) { testing::put_file(dir / ".zazuv/conflicts" / notice, text); }
};

TEST_F(NoticeFixture, AcknowledgedOnlyWhileTheNoticeHoldsTheRecordsHash) {
  const std::string record = "{\n  \"path\": \"Scene.md\"\n}";
  // True means the notice is still open; nullopt, as below, means it was acknowledged.
  EXPECT_EQ(notice_state(files, {}, id, record), true);
  put_notice(project::hash_hex(record));
  EXPECT_EQ(notice_state(files, {notice}, id, record), std::nullopt);
  // Not listed: the listing's view of the folder decides.
  EXPECT_EQ(notice_state(files, {}, id, record), true);
  // The record rewritten after the acknowledgement.
  EXPECT_EQ(notice_state(files, {notice}, id, record + " "), true);
  // The content must be the bare hash, so one added line feed is enough to undo the
  // acknowledgement.
  put_notice(project::hash_hex(record) + "\n");
  EXPECT_EQ(notice_state(files, {notice}, id, record), true);
}

TEST_F(NoticeFixture, ANoticeThatIsALinkDoesNotCount) {
  const std::string record = "{}";
  // The link leads to the correct hash, so only the refusal to follow it can give true here.
  testing::put_file(dir / "elsewhere", project::hash_hex(record));
  std::filesystem::create_directories(dir / ".zazuv/conflicts");
  std::filesystem::create_symlink(dir / "elsewhere", dir / ".zazuv/conflicts" / notice);
  EXPECT_EQ(notice_state(files, {notice}, id, record), true);
}

}  // namespace
}  // namespace zazuv::conflicts
