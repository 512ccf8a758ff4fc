/*
 * Scans a temporary project's conflicts folder and checks which stored copies are listed, in what
 * order and with which details. Tests put files on disk and entries in an in-memory index, then
 * scan with a fixed clock, so the listing depends on these three alone. A copy is described by its
 * JSON record, by the parts of a clash file name, or by a saved resolution that overrides the
 * record. The last test checks on its own how a record's path and id lead to a current path.
 */
#include "core/project/conflicts/conflict_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hash/hash_hex.hpp"
#include "core/project/conflicts/copy_kind.hpp"
#include "core/project/conflicts/copy_store.hpp"
#include "core/project/conflicts/progress_record.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::conflicts {
namespace {

struct FixedClock final : stats::Clock {
  // The offset is 7200 seconds, two hours, so times that the scan formats with this clock end in
  // "+02:00".
  stats::LocalTime at{1'800'000'000, 0, 7200};
  stats::LocalTime now() const override { return at; }
};

// Gives the entry a document part; the folder helper below gives a folder part. Matching a record
// to its target depends on that difference.
IndexEntry doc_node(std::string id, std::string path, std::optional<std::string> title) {
  IndexEntry e;
  e.id = std::move(id);
  e.path = std::move(path);
  DocEntry d;
  d.front.title = std::move(title);
  e.part = std::move(d);
  return e;
}

IndexEntry folder_node(std::string id, std::string path) {
  IndexEntry e;
  e.id = std::move(id);
  e.path = std::move(path);
  e.part = FolderPart{};
  return e;
}

struct ScanFixture : ::testing::Test {
  testing::TempDir dir;
  ProjectFiles files = project::new_files(dir.path(), std::make_shared<testing::FaultFileAccess>());
  BinderIndex index;
  FixedClock clock;

  void put(std::string_view rel, std::string_view bytes) { testing::put_file(dir / rel, bytes); }
  void put_stored(std::string_view name, std::string_view bytes) { put(".zazuv/conflicts/" + std::string(name), bytes); }
  void add(IndexEntry e) { index.entries.emplace(e.id, std::move(e)); }
  // Uses a non-fatal check because a fatal googletest assertion cannot be used in a function that
  // returns a value. A failed scan is recorded and gives an empty list.
  std::vector<ConflictEntry> scan() {
    auto r = scan_conflict_folder(files, index, clock);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<ConflictEntry>{};
  }
};

TEST_F(ScanFixture, MissingOrEmptyFolderListsNothing) {
  EXPECT_TRUE(scan().empty());
  std::filesystem::create_directories(dir / ".zazuv/conflicts");
  EXPECT_TRUE(scan().empty());
}

TEST_F(ScanFixture, TakenInCopyFollowsItsDocumentAndIsUnreadUntilAcknowledged) {
  put("Part/Scene.md", "---\nid: s1\n---\nmine\n");
  put("Part/Scene (conflicted copy).md", "theirs\n");
  // The copy is taken in with offset 0, so its stored time keeps "+00:00" below even though the
  // scan's clock is two hours ahead.
  const auto names = take_in_copies(files, stats::LocalTime{1'700'000'000, 0, 0});
  ASSERT_EQ(names.size(), 1u);
  // The index places the document at a new path with the same id, as after a move. The record
  // still names the old path, so the id must lead to the new one.
  add(doc_node("s1", "Moved/Scene renamed.md", "The Scene"));

  auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  const ConflictInfo& info = list[0].info;
  EXPECT_EQ(info.id, names[0]);
  EXPECT_EQ(info.path, "Moved/Scene renamed.md");
  EXPECT_EQ(info.doc_id, "s1");
  EXPECT_EQ(info.title, "The Scene");
  EXPECT_EQ(info.kind, ConflictKind::Doc);
  EXPECT_EQ(info.source, SyncSource::Dropbox);
  EXPECT_EQ(info.cause, ConflictCause::Clash);
  EXPECT_FALSE(info.owner);
  EXPECT_EQ(info.found_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(info.notice_unread, true);

  const std::string record = testing::slurp(dir / ".zazuv/conflicts" / (names[0] + ".json"));
  put_stored(notice_file_name(names[0]), project::hash_hex(record));
  EXPECT_EQ(scan().at(0).info.notice_unread, std::nullopt);
  // One added newline changes the record's hash, so the stored notice no longer matches and the
  // conflict is unread again.
  put_stored(names[0] + ".json", record + "\n");
  EXPECT_EQ(scan().at(0).info.notice_unread, true);
}

TEST_F(ScanFixture, ClashCopiesUnreadableRecordsAndOrder) {
  add(doc_node("d1", "Chapter.md", std::nullopt));
  // A clash copy has no record. Its name carries the title, document id and time in seconds:
  // "Chapter", "d1" and 1700000100, which is 100 seconds after the next one and so sorts later.
  put_stored("Chapter.d1.1700000100.theirs.md", "refused write\n");
  put_stored("Gone.zz9.1700000000.theirs-2.md", "x");  // its document is no longer there
  put_stored("b.md", "copy");
  put_stored("b.md.json", "{not json");
  put_stored("a.md", "copy");
  put_stored("a.md.json", R"({"path":"notes/a.md","source":"syncthing","found_at":"2023-11-14T22:13:20+01:00"})");
  put_stored("stray.txt", "no record, no clash name");
  auto list = scan();
  // Five files could be copies, but b.md has a record that does not parse and stray.txt has
  // neither a record nor a clash name, which leaves three.
  ASSERT_EQ(list.size(), 3u);
  // 22:13:20+01:00 is 1699996400, before both clash copies.
  EXPECT_EQ(list[0].info.id, "a.md");
  EXPECT_EQ(list[0].info.title, "a.md");
  EXPECT_EQ(list[0].info.doc_id, std::nullopt);
  EXPECT_EQ(list[1].info.id, "Gone.zz9.1700000000.theirs-2.md");
  // No indexed document has the id "zz9", so the path is empty and the title falls back to the
  // first part of the file name.
  EXPECT_EQ(list[1].info.path, "");
  EXPECT_EQ(list[1].info.title, "Gone");
  EXPECT_EQ(list[1].info.found_at, "2023-11-15T00:13:20+02:00");  // in the clock's offset
  const ConflictInfo& clash = list[2].info;
  EXPECT_EQ(clash.path, "Chapter.md");
  EXPECT_EQ(clash.doc_id, "d1");
  EXPECT_EQ(clash.title, "Chapter");
  EXPECT_EQ(clash.source, SyncSource::Zazuv);
  EXPECT_EQ(clash.owner, ConflictOwner::Other);
  EXPECT_EQ(clash.notice_unread, std::nullopt);
}

TEST_F(ScanFixture, ASavedResolutionStandsForItsCopy) {
  put_stored("S.md", "copy");
  const std::string record = R"({"path":"S.md","source":"dropbox","found_at":"2024-01-01T00:00:00+00:00"})";
  put_stored("S.md.json", record);
  Progress p;
  p.info = ConflictInfo{"S.md", "S.md", std::nullopt, "Saved title", ConflictKind::Doc, SyncSource::Dropbox,
                        "2024-01-01T00:00:00+00:00", std::nullopt, ConflictCause::Clash, std::nullopt};
  p.resolution.value = Resolution::Theirs{};
  p.saved = "s";
  put_stored(resolution_file_name("S.md"), json::to_json(p));
  auto list = scan();
  ASSERT_EQ(list.size(), 1u);
  // This title is written in the saved resolution alone, so finding it shows which source was
  // used. The copy is also listed once, not once for each file describing it.
  EXPECT_EQ(list[0].info.title, "Saved title");
  EXPECT_EQ(list[0].info.notice_unread, true);  // recomputed from the copy's record
}

// One bad saved resolution must not hide every conflict: it is warned about
// and its copy is listed from the copy's own record, beside the others.
TEST_F(ScanFixture, AnUnreadableSavedResolutionIsSkippedWithAWarning) {
  const std::string record = R"({"path":"S.md","source":"dropbox","found_at":"2024-01-01T00:00:00+00:00"})";
  put_stored("S.md", "copy");
  put_stored("S.md.json", record);
  put_stored("T.md", "other copy");
  put_stored("T.md.json", R"({"path":"T.md","source":"syncthing","found_at":"2024-01-02T00:00:00+00:00"})");
  // Three ways to be unreadable: valid JSON without its fields, text that is not JSON, and a
  // complete record whose time is not a time.
  for (const std::string& bad : {std::string("{}"), std::string("not json"),
                                std::string(R"({"info":{"id":"S.md","path":"S.md","title":"t","kind":"doc","source":"dropbox",)"
                                R"("found_at":"yesterday"},"resolution":{"kind":"mine"},"request_revision":"r",)"
                                R"("base":"b","saved":"s","phase":"Prepared"})")}) {
    put_stored(resolution_file_name("S.md"), bad);
    ::testing::internal::CaptureStderr();
    auto list = scan();
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find(".zazuv/conflicts/" + resolution_file_name("S.md") + " unreadable"), std::string::npos)
        << warned;
    ASSERT_EQ(list.size(), 2u) << bad;
    EXPECT_EQ(list[0].info.id, "S.md");
    EXPECT_EQ(list[0].info.path, "S.md");
    EXPECT_EQ(list[0].info.notice_unread, true);
    EXPECT_EQ(list[1].info.id, "T.md");
  }
}

// An empty string means that no target was found. Following an id also requires the index entry to
// be of the kind that the record's file name implies.
TEST_F(ScanFixture, TargetPathFollowsIdsOnlyWhenKindsAgree) {
  add(doc_node("d", "Now/Here.md", std::nullopt));
  add(folder_node("f", "Part"));
  add(doc_node("other", "Old.md", std::nullopt));
  const auto rec = [](std::string path, std::optional<std::string> id) {
    Sidecar s;
    s.path = std::move(path);
    s.id = std::move(id);
    return s;
  };
  EXPECT_EQ(target_path(index, rec("Was.md", "d")), "Now/Here.md");
  EXPECT_EQ(target_path(index, rec("X/_folder.yaml", "f")), "Part/_folder.yaml");
  EXPECT_EQ(target_path(index, rec("X/_folder.yaml", "d")), "");  // a document's id on a folder file
  EXPECT_EQ(target_path(index, rec("Was.md", "f")), "");
  // The id decides over the path: falling back to "Old.md" would offer to overwrite a document the
  // copy does not belong to.
  EXPECT_EQ(target_path(index, rec("Old.md", "gone")), "");  // the path now holds another document
  EXPECT_EQ(target_path(index, rec("Free.md", "gone")), "");
  // Without an id there is nothing to follow, so the recorded path stands.
  EXPECT_EQ(target_path(index, rec("Free.md", std::nullopt)), "Free.md");
  // The project file keeps its path although the index has no entry "p", since its place is fixed.
  EXPECT_EQ(target_path(index, rec("zazuv.yaml", "p")), "zazuv.yaml");
}

}  // namespace
}  // namespace zazuv::conflicts
