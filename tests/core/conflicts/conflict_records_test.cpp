/*
 * Pins down the stored and sent forms of conflict records: the sidecar text and its reader, the
 * JSON of ConflictInfo, and the names derived from paths and ids. Sidecars are checked in both
 * directions, so a change to the writer that the reader does not follow shows up here.
 */
#include "core/project/conflicts/conflict_records.hpp"

#include <gtest/gtest.h>

#include "base/hash/hash_hex.hpp"
#include "core/project/conflicts/copy_kind.hpp"

namespace zazuv::conflicts {
namespace {

TEST(SidecarText, WritesEveryPresentKeyInOrderWithTwoBlankIndentAndNoFinalLineFeed) {
  // sync_hash and owner stay unset, and their keys are missing from the text below. The quotes in
  // the path test escaping, while the è must pass through as it is.
  Sidecar s;
  s.path = "Part/Scène \"1\".md";
  s.source = SyncSource::ZazuvSync;
  s.found_at = "2024-01-02T03:04:05+01:00";
  s.id = "abc";
  s.cause = ConflictCause::Clash;
  s.parent_id = "root";
  s.identity = "0123456789abcdef0123456789abcdef";
  const std::string expected =
      "{\n"
      "  \"path\": \"Part/Scène \\\"1\\\".md\",\n"
      "  \"source\": \"zazuv-sync\",\n"
      "  \"found_at\": \"2024-01-02T03:04:05+01:00\",\n"
      "  \"id\": \"abc\",\n"
      "  \"cause\": \"clash\",\n"
      "  \"parent_id\": \"root\",\n"
      "  \"identity\": \"0123456789abcdef0123456789abcdef\"\n"
      "}";
  EXPECT_EQ(sidecar_text(s), expected);
  EXPECT_EQ(read_sidecar(expected), s);
}

TEST(SidecarText, MinimalRecordReadsWithTheRestAbsentAndWritesThreeKeys) {
  // Unknown keys are skipped, whatever their value, and do not come back when the record is
  // written again.
  auto s = read_sidecar(R"({"path":"a.md","source":"dropbox","found_at":"x","extra":{"any":[1]}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->id || s->sync_hash || s->owner || s->cause || s->parent_id || s->identity);
  EXPECT_EQ(sidecar_text(*s), "{\n  \"path\": \"a.md\",\n  \"source\": \"dropbox\",\n  \"found_at\": \"x\"\n}");
}

TEST(ReadSidecar, ArrayFormMayStopAfterTheRequiredFields) {
  // Array entries are read by position: path, source, found_at, id, sync_hash, owner. Everything
  // after the first three may be cut off, so cause is absent here, but two entries are too few.
  auto s = read_sidecar(R"(["a.md","onedrive","t",null,null,"other"])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->source, SyncSource::Onedrive);
  EXPECT_EQ(s->owner, ConflictOwner::Other);
  EXPECT_FALSE(s->cause);
  EXPECT_FALSE(read_sidecar(R"(["a.md","onedrive"])"));
}

TEST(ReadSidecar, RefusesBadRecords) {
  const char* bad[] = {
      R"({"path":"a.md","source":"dropbox"})",                               // no found_at
      R"({"path":"a.md","source":"Dropbox","found_at":"t"})",                // wrong capitals
      R"({"path":"a.md","source":"dropbox","found_at":"t","path":"b.md"})",  // key twice
      R"({"path":null,"source":"dropbox","found_at":"t"})",
      R"({"path":"a.md","source":"dropbox","found_at":"t","cause":"clashed"})",
      "not json",
  };
  for (const char* text : bad) EXPECT_FALSE(read_sidecar(text)) << text;
}

TEST(ConflictInfoJson, DocIdNullWhenAbsentAndOptionalTailLeftOut) {
  // Only doc_id shows its absence as null. The cause is set between two absent fields, which shows
  // that each is left out by itself.
  ConflictInfo info{"c.md", "c.md", std::nullopt, "C", ConflictKind::Collections, SyncSource::Zazuv, "t",
                    std::nullopt, ConflictCause::Preserved, std::nullopt};
  const std::string text = json::to_json(info);
  EXPECT_EQ(text,
            R"({"id":"c.md","path":"c.md","doc_id":null,"title":"C","kind":"collections","source":"zazuv",)"
            R"("found_at":"t","cause":"preserved"})");
  EXPECT_EQ(json::read_text<ConflictInfo>(text), info);
}

TEST(KindOfPath, ClassifiesTargets) {
  // zazuv.yaml and collections.yaml count only at the top of the project, while _folder.yaml
  // counts in any folder. A Markdown file under .zazuv is no document.
  const std::pair<const char*, ConflictKind> cases[] = {
      {"zazuv.yaml", ConflictKind::Project},        {"collections.yaml", ConflictKind::Collections},
      {"a/collections.yaml", ConflictKind::Other},  {".zazuv/x.md", ConflictKind::Other},
      {"_folder.yaml", ConflictKind::Folder},       {"Part/_folder.yaml", ConflictKind::Folder},
      {"Part/Ch.md", ConflictKind::Doc},            {"notes.txt", ConflictKind::Other},
      {"Part/zazuv.yaml", ConflictKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(kind_of_path(path), kind) << path;
}

TEST(OnedriveCandidates, TakesEveryDashFollowedByADeviceSuffix) {
  using V = std::vector<std::string>;
  EXPECT_EQ(onedrive_candidates("Chapter-DESKTOP1.md"), V{"Chapter.md"});
  // Each dash is tried in turn. "One-LAPTOP" fails for its small letters, so only the last dash
  // gives a candidate.
  EXPECT_EQ(onedrive_candidates("Part-One-LAPTOP.md"), V{"Part-One.md"});
  EXPECT_EQ(onedrive_candidates("Chapter-abc.md"), V{});
  // A suffix may itself contain a dash: "B-C" gives "a" and "C" gives "a-B". Both are returned,
  // shortest first, and the extension is optional.
  EXPECT_EQ(onedrive_candidates("a-B-C"), (V{"a", "a-B"}));
  EXPECT_EQ(onedrive_candidates("a--B.md"), V{"a-.md"});  // a suffix never begins with "-"
  EXPECT_EQ(onedrive_candidates("a-1234.md"), V{});       // no capital letter
  EXPECT_EQ(onedrive_candidates("a-ABCDEFGHIJKLMNOP.md"), V{});  // 16 characters
  // Fifteen characters is the longest suffix accepted, one fewer than in the line above.
  EXPECT_EQ(onedrive_candidates("a-ABCDEFGHIJKLMNO.md"), V{"a.md"});
}

TEST(FileNames, NoticeAndResolutionNamesHashTheId) {
  // The ids are file names of any length; hashing gives each helper file a name of fixed length,
  // with 64 hex digits.
  EXPECT_EQ(notice_file_name("x"), ".notice-" + project::hash_hex("x"));
  EXPECT_EQ(resolution_file_name("x"), ".resolve-" + project::hash_hex("x") + ".json");
  EXPECT_EQ(project::hash_hex("x").size(), 64u);
}

}  // namespace
}  // namespace zazuv::conflicts
