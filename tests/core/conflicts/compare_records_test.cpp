// The JSON forms of the comparison and resolution replies, and the
// refusal each error gives.
#include <gtest/gtest.h>

#include "core/conflicts/compare_records.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/conflicts/resolve/resolve_records.hpp"
#include "core/conflicts/sync_preview.hpp"

namespace zazuv::conflicts {
namespace {

// The records differ on purpose in how they show an absent value: some keys are written as null,
// others vanish. Clients depend on which is which, so whole texts are compared where possible.
TEST(CompareRecords, AbsentPartsAreNullOrLeftOutAsEachRecordSays) {
  ConflictCompare compare;
  // The first nullopt, doc_id, appears as null below, while the three at the end leave no key at
  // all.
  compare.detail.info = ConflictInfo{"c", "a.md", std::nullopt, "A", ConflictKind::Doc, SyncSource::Dropbox,
                                     "2024-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json(compare),
            R"({"instance":"","revision":"","detail":{"info":{"id":"c","path":"a.md","doc_id":null,"title":"A",)"
            R"("kind":"doc","source":"dropbox","found_at":"2024-01-01T00:00:00+00:00"},"mine":null,"theirs":"",)"
            R"("diff":{"ops":[],"inserted":{"words":0,"chars":0},"deleted":{"words":0,"chars":0}}},"folder":null,)"
            R"("saved_refusal":null,"cleanup_pending":false,"pending_finishable":false,"pending_resolution":null})");
  // An empty order still counts as present and gives an entries list with nothing in it. The
  // entry's missing title becomes null, and its status is written by name.
  compare.folder = ConflictFolderCompare{ConflictOrder{ConflictOrder::Order{}},
                                         ConflictOrder{ConflictOrder::Order{{ConflictOrderEntry{
                                             "x", 0, std::nullopt, OrderEntryStatus::ambiguous}}}},
                                         true};
  compare.saved_refusal = RefusalReason::unsafe_target;
  compare.pending_resolution = Resolution{Resolution::Merged{"t"}};
  const std::string text = json::to_json(compare);
  // Only the fragments that changed are looked for, as the rest was compared in full above.
  EXPECT_NE(text.find(R"("folder":{"current":{"kind":"order","entries":[]},"saved":{"kind":"order","entries":)"
                      R"([{"id":"x","position":0,"title":null,"status":"ambiguous"}]},"metadata_changed":true})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("saved_refusal":"unsafe_target")"), std::string::npos);
  EXPECT_NE(text.find(R"("pending_resolution":{"kind":"merged","text":"t"})"), std::string::npos);

  ConflictResolved resolved;
  // The default reply is kept as the base for the next comparison. Its version is null, yet
  // sequence and list_incomplete do not appear until they are set.
  const std::string bare = json::to_json(resolved);
  EXPECT_TRUE(bare.starts_with(R"({"conflicts":[],"version":null,"changed":[],"tree":{"manuscript":{)")) << bare;
  EXPECT_TRUE(bare.ends_with(R"("trash":[]}})")) << bare;
  resolved.sequence = 4;
  resolved.list_incomplete = true;
  // Cuts the closing brace off the bare text and adds the two keys, which proves that they come
  // last and that nothing else changed.
  EXPECT_EQ(json::to_json(resolved), bare.substr(0, bare.size() - 1) + R"(,"sequence":4,"list_incomplete":true})");
  EXPECT_EQ(json::to_json(ConflictOutcome{ConflictOutcome::Refused{"7", RefusalReason::wrong_open}}),
            R"({"kind":"refused","instance":"7","reason":"wrong_open"})");
  EXPECT_EQ(json::to_json(ConflictOrder{ConflictOrder::Missing{}}), R"({"kind":"missing"})");
  EXPECT_EQ(json::to_json(app_capabilities()), R"({"sync":false})");
}

// The mapping goes by error kind, except that Invalid is split further by its message.
TEST(CompareRecords, EveryErrorHasItsRefusal) {
  const IoError eio = IoError::from_errno(EIO);
  // The unsafe_target reason depends on the exact message: the same words with a full stop added
  // give plain invalid, so rewording that error changes the reply. BusyMessage and Busy also part
  // ways, the first being deferred and the second retried.
  const std::vector<std::pair<CoreError, RefusalReason>> cases{
      {CoreError::NoProject(), RefusalReason::wrong_open},
      {CoreError::NotFound("that conflict copy"), RefusalReason::stale},
      {CoreError::Conflict("this comparison"), RefusalReason::stale},
      {CoreError::Invalid("the copy has no safe place to write"), RefusalReason::unsafe_target},
      {CoreError::Invalid("the copy has no safe place to write."), RefusalReason::invalid},
      {CoreError::Invalid("the saved document does not read"), RefusalReason::invalid},
      {CoreError::Format("zazuv.yaml", "bad"), RefusalReason::invalid},
      {CoreError::BusyMessage("later"), RefusalReason::deferred},
      {CoreError::NotAProject("/x"), RefusalReason::retry},
      {CoreError::AlreadyExists("a"), RefusalReason::retry},
      {CoreError::Busy("a"), RefusalReason::retry},
      {CoreError::Io("a", eio), RefusalReason::retry},
      {CoreError::NotImplemented("x"), RefusalReason::retry},
      {CoreError::IoMessage("the binder needs another try"), RefusalReason::retry},
  };
  for (const auto& [error, reason] : cases) EXPECT_EQ(refusal_of_error(error), reason) << error.message();
}

}  // namespace
}  // namespace zazuv::conflicts
