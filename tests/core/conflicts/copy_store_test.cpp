/*
 * Exercises the path of a conflict copy from its name in the project tree to its stored place
 * under .zazuv/conflicts. detect_copy names the service and the original, and take_in_copies or
 * store_conflict_copies then moves the file and leaves a JSON record beside it, which read_sidecar
 * and sidecar_text turn into a value and back. The tests share a fixture with a temporary project,
 * a file layer that can be told to fail or to call back, and a fixed time, so stored names and
 * records can be compared exactly.
 */
#include "core/project/conflicts/copy_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/project/conflicts/copy_kind.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::conflicts {
namespace {

using testing::put_file;
using testing::slurp;

// A minimal document whose front matter carries the id; detection and the records both depend on
// that id.
std::string doc(std::string_view id) { return "---\nid: " + std::string(id) + "\n---\nText\n"; }

struct CopyFixture : ::testing::Test {
  testing::TempDir dir;
  std::shared_ptr<testing::FaultFileAccess> fa = std::make_shared<testing::FaultFileAccess>();
  ProjectFiles files = project::new_files(dir.path(), fa);
  // 1700000000 is 2023-11-14 22:13:20 UTC; with the offset of 3600 seconds the record must read
  // 23:13:20+01:00, while file names use the bare seconds.
  stats::LocalTime now{1'700'000'000, 0, 3600};

  void put(std::string_view rel, std::string_view bytes) { put_file(dir / rel, bytes); }
  bool exists(std::string_view rel) { return std::filesystem::exists(dir / rel); }
  std::string stored(std::string_view name) { return slurp(dir / ".zazuv/conflicts" / name); }
};

TEST_F(CopyFixture, DetectsCopiesOfEachService) {
  // The machine-name form counts only while this flag is set, as the end of the test shows; the
  // other forms carry their own marker in the name.
  files.in_sync_folder = true;
  put("Part/Chapter.md", doc("c1"));
  put("Part/Chapter-DESKTOP1.md", doc("c1"));
  put("Part/Other-DESKTOP1.md", doc("x"));
  put("Part/Other.md", doc("y"));
  // The original has a hyphen of its own, so Part-One-LAPTOP.md must lead to Part-One.md and not
  // to a name cut at the first hyphen.
  put("Part-One.md", doc("p"));
  put("Part-One-LAPTOP.md", doc("p"));
  put("notes.txt", "plain");
  put("notes-PC.txt", "plain too");
  struct Case {
    const char* path;
    std::optional<DetectedCopy> want;
  };
  const Case cases[] = {
      {"Part/Chapter.sync-conflict-20240102-130405-ABC1234.md", DetectedCopy{SyncSource::Syncthing, "Part/Chapter.md"}},
      {"notes.sync-conflict-20240102-130405", DetectedCopy{SyncSource::Syncthing, "notes"}},
      {"Part/Chapter (Laptop's conflicted copy 2024-01-02).md", DetectedCopy{SyncSource::Dropbox, "Part/Chapter.md"}},
      {"Chapter (conflicted copy) (2).md", DetectedCopy{SyncSource::Dropbox, "Chapter.md"}},
      {"Part/Chapter-DESKTOP1.md", DetectedCopy{SyncSource::Onedrive, "Part/Chapter.md"}},
      {"Part/Other-DESKTOP1.md", std::nullopt},  // ids differ
      {"Part-One-LAPTOP.md", DetectedCopy{SyncSource::Onedrive, "Part-One.md"}},
      {"notes-PC.txt", std::nullopt},  // an untracked target counts only when its kind is known
      {"Gone-LAPTOP.md", std::nullopt},  // no original beside it
      {".hidden/Chapter.sync-conflict-20240102-130405.md", std::nullopt},
      {"Part/.x/Chapter (conflicted copy).md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_copy(files, c.path), c.want) << c.path;

  files.in_sync_folder = false;
  EXPECT_EQ(detect_copy(files, "Part/Chapter-DESKTOP1.md"), std::nullopt);
  EXPECT_FALSE(is_onedrive_copy(files, "Part", "Chapter-DESKTOP1.md"));
  files.in_sync_folder = true;
  EXPECT_TRUE(is_onedrive_copy(files, "Part", "Chapter-DESKTOP1.md"));
  // Redaction switches the machine-name form off even inside a sync folder. The flag was set back
  // to true above so that this result comes from redact alone.
  files.redact = true;
  EXPECT_FALSE(is_onedrive_copy(files, "Part", "Chapter-DESKTOP1.md"));
}

TEST_F(CopyFixture, UntrackedTargetOfAKnownKindIsAcceptedWithoutIds) {
  files.in_sync_folder = true;
  // Neither file has an id to compare, just like the notes.txt pair above; here the name
  // collections.yaml is enough for the pair to be accepted.
  put("collections.yaml", "a: 1\n");
  put("collections-PC.yaml", "a: 2\n");
  EXPECT_EQ(detect_copy(files, "collections-PC.yaml"), (DetectedCopy{SyncSource::Onedrive, "collections.yaml"}));
}

TEST_F(CopyFixture, TakesInCopiesWithByteExactRecords) {
  put("zazuv.yaml", "id: rootid\ntitle: Book\n");
  put("Part/_folder.yaml", "id: partid\n");
  put("Part/Scene.md", doc("s1"));
  const std::string theirs = doc("s1") + "Their line\n";
  put("Part/Scene (A's conflicted copy 2024-01-02).md", theirs);
  // Same original, service and second as the copy above, so both want the same stored name; the
  // later one gets "-2" before the extension.
  put("Part/Scene (B's conflicted copy 2024-01-02).md", "no front matter\n");

  const auto names = take_in_copies(files, now);
  const std::string base = "Scene.dropbox.1700000000.theirs";
  // Must hold before the contents are read, because the stored names are built from base below.
  ASSERT_EQ(names, (std::vector<std::string>{base + ".md", base + "-2.md"}));
  EXPECT_FALSE(exists("Part/Scene (A's conflicted copy 2024-01-02).md"));
  EXPECT_EQ(stored(base + ".md"), theirs);
  EXPECT_EQ(stored(base + "-2.md"), "no front matter\n");

  const std::string record = stored(base + ".md.json");
  // Everything in the record up to the identity is predictable and compared byte for byte,
  // including key order and indentation.
  const std::string head =
      "{\n"
      "  \"path\": \"Part/Scene.md\",\n"
      "  \"source\": \"dropbox\",\n"
      "  \"found_at\": \"2023-11-14T23:13:20+01:00\",\n"
      "  \"id\": \"s1\",\n"
      "  \"cause\": \"clash\",\n"
      "  \"parent_id\": \"partid\",\n"
      "  \"identity\": \"";
  // After the head come 32 hexadecimal digits and three closing bytes: the quote, a newline and
  // the brace.
  ASSERT_EQ(record.size(), head.size() + 32 + 3) << record;
  EXPECT_EQ(record.substr(0, head.size()), head);
  const std::string identity = record.substr(head.size(), 32);
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
  EXPECT_EQ(record.substr(head.size() + 32), "\"\n}");
  auto back = read_sidecar(record);
  ASSERT_TRUE(back) << back.error();
  // Writing the parsed record again must give the same bytes, so reading loses nothing.
  EXPECT_EQ(sidecar_text(*back), record);
  // The second copy carries its own identity.
  auto second = read_sidecar(stored(base + "-2.md.json"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->identity, back->identity);
}

TEST_F(CopyFixture, CopyWhoseOriginalIsGoneTakesItsOwnIdAndTheRootsParent) {
  put("zazuv.yaml", "id: rootid\n");
  // No Lost.md exists, so the id can only come from the copy's own front matter. The copy lies at
  // the top level, so its parent is the id in zazuv.yaml.
  put("Lost.sync-conflict-20240102-130405.md", doc("own"));
  ASSERT_EQ(take_in_copies(files, now), std::vector<std::string>{"Lost.syncthing.1700000000.theirs.md"});
  auto record = read_sidecar(stored("Lost.syncthing.1700000000.theirs.md.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, "Lost.md");
  EXPECT_EQ(record->id, "own");
  EXPECT_EQ(record->parent_id, "rootid");
}

TEST_F(CopyFixture, NamesAreFreeAgainstRecordsResolutionsAndCase) {
  // A record alone, without its copy and in other letter case, is enough to block the first
  // candidate name.
  put(".zazuv/conflicts/scene.DROPBOX.0.theirs.md.JSON", "{}");
  // A resolution file blocks the "-2" candidate in the same way, which leaves "-3" as the first
  // free name.
  put(".zazuv/conflicts/" + resolution_file_name("Scene.dropbox.0.theirs-2.md"), "{}");
  put("Scene (conflicted copy).md", "t");
  // A time before the epoch appears in the name as 0, not as -5.
  const stats::LocalTime before_epoch{-5, 0, 0};
  EXPECT_EQ(store_conflict_copies(files, {"Scene (conflicted copy).md"}, before_epoch),
            std::vector<std::string>{"Scene.dropbox.0.theirs-3.md"});
}

TEST_F(CopyFixture, OddCharactersAndNoExtensionKeepTheirNames) {
  put("Part/Ünïcode — \"q\" #1 (x).md", doc("u"));
  put("Part/Ünïcode — \"q\" #1 (x).sync-conflict-20240102-130405-ABCDEFG.md", "t");
  put("README.sync-conflict-20240102-130405", "r");
  auto names = take_in_copies(files, now);
  // Take-in order is not part of the check. Sorted by bytes, "R" comes before the first byte of
  // "Ü", so names[0] below is the README copy.
  std::ranges::sort(names);
  const std::string odd = "Ünïcode — \"q\" #1 (x).syncthing.1700000000.theirs.md";
  ASSERT_EQ(names, (std::vector<std::string>{"README.syncthing.1700000000.theirs", odd}));
  auto record = read_sidecar(stored(odd + ".json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, "Part/Ünïcode — \"q\" #1 (x).md");
  EXPECT_EQ(stored(odd), "t");
  auto plain = read_sidecar(stored(names[0] + ".json"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->id);  // only documents and folder files carry an id
}

TEST_F(CopyFixture, PathNormalisedToNfcInTheRecord) {
  // The record must hold the composed form: "e" followed by CC 81 becomes the single character C3
  // A9.
  const std::string decomposed = "Cafe\xCC\x81";  // "e" and a combining acute
  put(decomposed + ".sync-conflict-20240102-130405.md", "t");
  const auto names = take_in_copies(files, now);
  ASSERT_EQ(names.size(), 1u);
  auto record = read_sidecar(stored(names[0] + ".json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, "Caf\xC3\xA9.md");
}

TEST_F(CopyFixture, AFailedMoveLeavesTheCopyAndNoRecord) {
  put("Scene (conflicted copy).md", "t");
  // The fault hits only the move of the copy itself. It is used up by one attempt, so the second
  // take-in at the end succeeds.
  fa->fail_matching(testing::FaultOp::RenameNoreplace, "conflicted copy", IoError::other("refused"));
  EXPECT_TRUE(take_in_copies(files, now).empty());
  EXPECT_TRUE(exists("Scene (conflicted copy).md"));
  // No record may outlive the failed move, or it would describe a copy that is not there.
  EXPECT_FALSE(exists(".zazuv/conflicts/Scene.dropbox.1700000000.theirs.md.json"));
  // Tried again at the next load.
  EXPECT_EQ(take_in_copies(files, now).size(), 1u);
}

TEST_F(CopyFixture, TwoProgramsTakingInOneCopyStoreItOnceWithTheFirstRecord) {
  put("Scene (conflicted copy).md", "t");
  const std::string name = "Scene.dropbox.1700000000.theirs.md";
  // The other program takes the copy in under the same name just before
  // this one's record would be in place.
  bool taken = false;
  const auto other_program = [&](const std::filesystem::path& from) {
    // Acts only on the rename of a temporary record file, known by ".json." inside its name. The
    // taken flag keeps it to one run, since a second would try to move a copy that has already
    // gone.
    if (taken || from.filename().string().find(".json.") == std::string::npos) return;
    taken = true;
    put(".zazuv/conflicts/" + name + ".json", "the other program's record");
    std::filesystem::rename(dir / "Scene (conflicted copy).md", dir / ".zazuv/conflicts" / name);
  };
  // Hooked to both kinds of rename, so the test does not depend on which one puts the record in
  // place.
  fa->before(testing::FaultOp::Rename, other_program);
  fa->before(testing::FaultOp::RenameNoreplace, other_program);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(take_in_copies(files, now).empty());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(taken);
  // The loser of the race must neither overwrite the winner's record nor delete it while cleaning
  // up its own attempt.
  EXPECT_EQ(stored(name + ".json"), "the other program's record");
  EXPECT_EQ(stored(name), "t");
}

TEST_F(CopyFixture, FoldersAndPlainFilesAreLeftAlone) {
  // Three reasons to skip an entry: a folder with a copy's name, a file without one, and a copy's
  // name with no file behind it.
  std::filesystem::create_directories(dir / "Dir (conflicted copy).md");
  put("Chapter.md", doc("c"));
  EXPECT_TRUE(store_conflict_copies(files, {"Dir (conflicted copy).md", "Chapter.md", "missing (conflicted copy).md"}, now)
                  .empty());
  // With nothing to store, not even the conflicts folder is created.
  EXPECT_FALSE(exists(".zazuv/conflicts"));
}

}  // namespace
}  // namespace zazuv::conflicts
