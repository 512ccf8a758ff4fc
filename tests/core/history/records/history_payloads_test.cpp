/*
 * Fixes the exact JSON of the history and diff records, by comparing whole strings, so key order
 * and the choice between null and a missing key are part of the contract. The records are filled
 * in by hand and serialised directly, without a repository. The last checks go the other way and
 * read a command argument into an enum.
 */
#include <gtest/gtest.h>

#include "base/json/args.hpp"
#include "core/diff/diff_records.hpp"
#include "core/history/service/history_status.hpp"
#include "core/project/records/committed.hpp"

namespace zazuv {
namespace {

TEST(HistoryPayloadsTest, StatusWithoutHistoryHasNoTroubleKey) {
  // Empty optional fields are written as null, except trouble, whose key is left out entirely.
  // Inside a trouble, though, a missing folder is again written as null, as the second half shows.
  EXPECT_EQ(json::to_json(HistoryStatus{}),
            R"({"enabled":false,"location":null,"git_dir":null,"pending":false,"last":null,"error":null})");
  HistoryStatus s;
  s.enabled = true;
  s.location = HistoryLocation::device;
  s.git_dir = "/data/repos/abc";
  s.pending = true;
  s.error = "history store: class 2";
  s.trouble = HistoryTrouble{HistoryTrouble::FolderUnopenable{}};
  EXPECT_EQ(json::to_json(s),
            R"({"enabled":true,"location":"device","git_dir":"/data/repos/abc","pending":true,"last":null,)"
            R"("error":"history store: class 2","trouble":{"kind":"folder_unopenable","folder":null}})");
}

TEST(HistoryPayloadsTest, TroubleVariants) {
  // The kind key names the variant, and a variant without data writes nothing else.
  EXPECT_EQ(json::to_json(HistoryTrouble{HistoryTrouble::SyncPaused{}}), R"({"kind":"sync_paused"})");
  EXPECT_EQ(json::to_json(HistoryTrouble{HistoryTrouble::Store{}}), R"({"kind":"store"})");
  EXPECT_EQ(json::to_json(HistoryTrouble{HistoryTrouble::FolderUnopenable{"/x"}}),
            R"({"kind":"folder_unopenable","folder":"/x"})");
}

TEST(HistoryPayloadsTest, VersionDocsAndCommitted) {
  // A new document has no earlier counts and a removed one has no current counts, so the missing
  // side is null and not zero.
  VersionDoc created{"d", "New", "manuscript/new.md", std::nullopt, Counts{5, 20}};
  VersionDoc removed{"e", "Old", "manuscript/old.md", Counts{1, 3}, std::nullopt};
  EXPECT_EQ(json::to_json(std::vector<VersionDoc>{created, removed}),
            R"([{"id":"d","title":"New","path":"manuscript/new.md","then":null,"now":{"words":5,"chars":20}},)"
            R"({"id":"e","title":"Old","path":"manuscript/old.md","then":{"words":1,"chars":3},"now":null}])");
  Committed c;
  // Only three fields are set, so the rest of the expected text shows the defaults, such as zero
  // counts and a null title.
  c.version.id = "v";
  c.version.at = "t";
  c.version.reason = CheckpointReason::idle;
  EXPECT_EQ(json::to_json(c),
            R"({"version":{"id":"v","kind":"checkpoint","reason":"idle","title":null,"at":"t",)"
            R"("counts":{"words":0,"chars":0},"delta":{"words":0,"chars":0},"files":0,"device":null,"absent":false,)"
            R"("origin":null},"docs":[]})");
}

TEST(HistoryPayloadsTest, DiffRecords) {
  // The counts come from the record and are not worked out from the ops; the second is inserted
  // and the third deleted.
  Diff same{{DiffOp{DiffOpKind::equal, "all the same"}}, {}, {}};
  EXPECT_EQ(json::to_json(same),
            R"({"ops":[{"kind":"equal","text":"all the same"}],"inserted":{"words":0,"chars":0},)"
            R"("deleted":{"words":0,"chars":0}})");
  Diff d{{DiffOp{DiffOpKind::delete_, "old"}, DiffOp{DiffOpKind::insert, "new\t"}}, {1, 3}, {1, 3}};
  // The trailing underscore avoids the C++ keyword and does not reach the JSON, and the tab is
  // written as an escape.
  EXPECT_EQ(json::to_json(d),
            R"({"ops":[{"kind":"delete","text":"old"},{"kind":"insert","text":"new\t"}],)"
            R"("inserted":{"words":1,"chars":3},"deleted":{"words":1,"chars":3}})");
  // A variant may also arrive as an object with a null value, so {"word":null} reads the same as
  // "word". Case matters: "Word" is refused.
  auto args = json::parse(R"({"a":"char","b":{"word":null},"c":"Word"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(json::read_arg<DiffGranularity>(*args, "a", "history_compare").value(), DiffGranularity::char_);
  EXPECT_EQ(json::read_arg<DiffGranularity>(*args, "b", "history_compare").value(), DiffGranularity::word);
  EXPECT_EQ(json::read_arg<DiffGranularity>(*args, "c", "history_compare").error(),
            "invalid args `c` for command `history_compare`: unknown variant `Word`, expected `word` or `char`");
}

}  // namespace
}  // namespace zazuv
