/*
 * Pins down the JSON form of Progress, and of Child, by comparing exact text and reading it back.
 * Each Progress test starts from one sample record and changes or spells out the parts it is
 * about: which absent values are written as null, how phases are spelled, and how many values the
 * array form needs.
 */
#include "core/project/conflicts/progress_record.hpp"

#include <gtest/gtest.h>

namespace zazuv {
namespace {

// A complete record with after, written_doc and version left unset, so the first test can show how
// each is written.
Progress sample() {
  Progress p;
  p.info = ConflictInfo{"S.dropbox.5.theirs.md", "S.md", "d1", "S", ConflictKind::Doc, SyncSource::Dropbox,
                        "2024-01-02T03:04:05+00:00", std::nullopt, ConflictCause::Clash, true};
  p.resolution.value = Resolution::Merged{"both\n"};
  p.request_revision = "r";
  p.base = "b";
  p.saved = "s";
  p.phase = ResolvePhase::Applied;
  return p;
}

TEST(ProgressJson, CompactWithNullsForAfterAndVersionAndNoWrittenDoc) {
  const Progress p = sample();
  const std::string text = json::to_json(p);
  // The unset after and version appear as null, whereas written_doc and the unset value after
  // found_at in info leave no key at all.
  EXPECT_EQ(text,
            R"({"info":{"id":"S.dropbox.5.theirs.md","path":"S.md","doc_id":"d1","title":"S","kind":"doc",)"
            R"("source":"dropbox","found_at":"2024-01-02T03:04:05+00:00","cause":"clash","notice_unread":true},)"
            R"("resolution":{"kind":"merged","text":"both\n"},"request_revision":"r","base":"b","after":null,)"
            R"("saved":"s","phase":"Applied","version":null})");
  EXPECT_EQ(json::read_text<Progress>(text), p);
  // The same record without the null keys reads back the same.
  const std::string bare =
      R"({"info":{"id":"S.dropbox.5.theirs.md","path":"S.md","doc_id":"d1","title":"S","kind":"doc",)"
      R"("source":"dropbox","found_at":"2024-01-02T03:04:05+00:00","cause":"clash","notice_unread":true},)"
      R"("resolution":{"kind":"merged","text":"both\n"},"request_revision":"r","base":"b","saved":"s","phase":"Applied"})";
  EXPECT_EQ(json::read_text<Progress>(bare), p);
}

TEST(ProgressJson, WrittenDocAndPhaseSpellings) {
  Progress p = sample();
  p.resolution.value = Resolution::Theirs{};
  p.after = "h";
  p.written_doc = DocChange{"d1", "bh", Counts{}};
  p.phase = ResolvePhase::HistoryDone;
  const std::string text = json::to_json(p);
  EXPECT_NE(text.find(R"("resolution":{"kind":"theirs"})"), std::string::npos) << text;
  // The pattern stops after the hash because the counts follow it inside written_doc.
  EXPECT_NE(text.find(R"("after":"h","written_doc":{"id":"d1","hash":"bh")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("phase":"HistoryDone")"), std::string::npos) << text;
  EXPECT_EQ(json::read_text<Progress>(text), p);

  std::string lower = text;
  // 11 is the length of "HistoryDone"; only the case changes, and that alone must make the read
  // fail.
  lower.replace(lower.find("HistoryDone"), 11, "historydone");
  EXPECT_FALSE(json::read_text<Progress>(lower));
}

TEST(ProgressJson, ArrayFormNeedsAllNineValues) {
  const std::string info =
      R"(["i","p",null,"t","doc","zazuv","f"])";  // ConflictInfo may stop after found_at
  // The values follow the key order of the object form, but written_doc keeps its place as the
  // second null although the object form drops it. Only version is still to come.
  const std::string eight = "[" + info + R"(,{"kind":"mine"},"r","b",null,null,"s","Prepared")";
  EXPECT_FALSE(json::read_text<Progress>(eight + "]"));
  auto nine = json::read_text<Progress>(eight + ",null]");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->info.source, SyncSource::Zazuv);
  EXPECT_FALSE(nine->written_doc);
  EXPECT_TRUE(std::holds_alternative<Resolution::Mine>(nine->resolution.value));
  // A tenth value is refused too, so the count must match exactly.
  EXPECT_FALSE(json::read_text<Progress>(eight + ",null,null]"));
}

TEST(ChildJson, AllThreeKeysAlwaysWritten) {
  EXPECT_EQ(json::to_json(Child{"Part/a.md", std::nullopt, std::nullopt}), R"({"path":"Part/a.md","id":null,"title":null})");
}

}  // namespace
}  // namespace zazuv
