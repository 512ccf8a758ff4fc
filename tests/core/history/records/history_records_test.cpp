/*
 * Pins the exact JSON texts of the version records, the wording of the errors their reading gives,
 * and the texts that kinds and reasons take in commit trailers. The tables hand a text to outcome,
 * which answers "ok" or the error message, so one string comparison covers both success and
 * failure. Round trips go from to_json through parsed and json::read back to an equal value.
 * Reading accepts an object or a positional array, while writing gives an object with its keys in
 * a fixed order. The tests share no state beyond the value sample_version builds afresh, so their
 * order doesn't matter.
 */
#include <gtest/gtest.h>

#include "support/json_check.hpp"

#include "base/json/args.hpp"

#include "core/project/records/doc_change.hpp"
#include "core/project/records/version.hpp"
#include "core/project/records/version_kind.hpp"

namespace zazuv {
namespace {

using testing::parsed;
using testing::outcome;

// Leaves title, absent and origin at their defaults, so the written form shows set and unset
// fields side by side. The delta is negative because, unlike the counts, it may go below zero.
Version sample_version() {
  Version v;
  v.id = "0123456789abcdef0123456789abcdef01234567";
  v.kind = VersionKind::checkpoint;
  v.reason = CheckpointReason::before_restore;
  v.at = "2024-03-02T10:05:03+01:00";
  v.counts = {1200, 6400};
  v.delta = {-3, -17};
  v.files = 2;
  v.device = "dev-1";
  return v;
}

TEST(HistoryRecordsTest, CountsAndDeltaRanges) {
  struct Case {
    std::string text;
    std::string counts;
    std::string delta;
  };
  // Each text is read as both types, which differ only in range. 2147483648 is one above the
  // largest i32 but fits u32, 4294967296 is one above the largest u32 and fails both, and
  // -2147483648 is the smallest i32. Floats are refused even when whole, and 1e1 is reported as
  // 10.0. A repeated key fails even with an equal value, while an unknown key is skipped along
  // with whatever is nested in it.
  const Case cases[] = {
      {R"({"words":10,"chars":52})", "ok", "ok"},
      {R"({"words":-3,"chars":52})", "invalid value: integer `-3`, expected u32", "ok"},
      {R"({"words":2147483648,"chars":52})", "ok", "invalid value: integer `2147483648`, expected i32"},
      {R"({"words":4294967296,"chars":0})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32"},
      {R"({"words":-2147483648,"chars":0})", "invalid value: integer `-2147483648`, expected u32", "ok"},
      {R"({"words":10})", "missing field `chars`", "missing field `chars`"},
      {R"({"words":10,"chars":52,"lines":{"x":[1]}})", "ok", "ok"},
      {R"({"words":1.0,"chars":52})", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"words":1e1,"chars":52})", "invalid type: floating point `10.0`, expected u32",
       "invalid type: floating point `10.0`, expected i32"},
      {R"({"words":null,"chars":52})", "invalid type: null, expected u32", "invalid type: null, expected i32"},
      {R"({"words":1,"chars":2,"words":1})", "duplicate field `words`", "duplicate field `words`"},
      {R"([1,2])", "ok", "ok"},
      {R"([1])", "invalid length 1, expected struct Counts with 2 elements",
       "invalid length 1, expected struct CountsDelta with 2 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<Counts>(c.text), c.counts) << c.text;
    EXPECT_EQ(outcome<CountsDelta>(c.text), c.delta) << c.text;
  }
  EXPECT_EQ(json::to_json(CountsDelta{-3, 0}), R"({"words":-3,"chars":0})");
  // 4294967295 is the largest u32. Passing it through a signed 32-bit integer on the way out would
  // print -1 here.
  EXPECT_EQ(json::to_json(Counts{4294967295u, 0}), R"({"words":4294967295,"chars":0})");
}

TEST(HistoryRecordsTest, VersionIsWrittenWithEveryKey) {
  Version v = sample_version();
  // Empty optionals are written as null rather than left out, so a reader finds all eleven keys
  // whatever the version holds.
  EXPECT_EQ(json::to_json(v),
            R"({"id":"0123456789abcdef0123456789abcdef01234567","kind":"checkpoint","reason":"before_restore",)"
            R"("title":null,"at":"2024-03-02T10:05:03+01:00","counts":{"words":1200,"chars":6400},)"
            R"("delta":{"words":-3,"chars":-17},"files":2,"device":"dev-1","absent":false,"origin":null})");
  // The reverse of the sample: title, absent and origin are set, while reason, counts, delta,
  // files and device keep their defaults. The quotes in the title check escaping in both
  // directions.
  Version snap;
  snap.id = "a";
  snap.kind = VersionKind::snapshot;
  snap.title = "Draft \"one\"";
  snap.at = "t";
  snap.absent = true;
  snap.origin = "sync";
  EXPECT_EQ(json::to_json(snap),
            R"({"id":"a","kind":"snapshot","reason":null,"title":"Draft \"one\"","at":"t",)"
            R"("counts":{"words":0,"chars":0},"delta":{"words":0,"chars":0},"files":0,"device":null,)"
            R"("absent":true,"origin":"sync"})");
  for (const Version& x : {v, snap}) {
    auto back = json::read<Version>(parsed(json::to_json(x)));
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, x);
  }
}

TEST(HistoryRecordsTest, VersionReading) {
  // Has no braces, so each case can append its own keys and close the object. Only files and
  // absent are still needed to make it readable.
  const std::string base =
      R"("id":"a","kind":"checkpoint","at":"t","counts":{"words":1,"chars":2},"delta":{"words":0,"chars":0})";
  // Leaves out the four optional keys. They read as empty, just as an explicit null does, and come
  // back as null when written.
  auto minimal = json::read<Version>(parsed("{" + base + R"(,"files":0,"absent":false})"));
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->reason);
  EXPECT_FALSE(minimal->title);
  EXPECT_FALSE(minimal->device);
  EXPECT_FALSE(minimal->origin);
  EXPECT_EQ(json::to_json(*minimal),
            R"({"id":"a","kind":"checkpoint","reason":null,"title":null,"at":"t","counts":{"words":1,"chars":2},)"
            R"("delta":{"words":0,"chars":0},"files":0,"device":null,"absent":false,"origin":null})");

  struct Case {
    std::string text;
    std::string message;
  };
  // The row with `Checkpoint` lacks several required keys, yet the bad variant is what gets
  // reported: a value is checked when it is met, missing keys only at the end. An error inside
  // counts comes up without naming the outer field. In the array form all eleven places must be
  // present, nulls included, and ten and twelve elements give different messages.
  const Case cases[] = {
      {"{" + base + R"(,"files":0})", "missing field `absent`"},
      {"{" + base + R"(,"absent":false})", "missing field `files`"},
      {"{" + base + R"(,"files":0,"absent":false,"reason":"before_sync"})", "ok"},
      {"{" + base + R"(,"files":0,"absent":false,"reason":{"blur":null}})", "ok"},
      {"{" + base + R"(,"files":0,"absent":false,"reason":null,"title":null,"device":null,"origin":null})", "ok"},
      {R"({"id":"a","kind":"Checkpoint","at":"t"})",
       "unknown variant `Checkpoint`, expected one of `checkpoint`, `snapshot`, `restore`, `replace`, `resolve`, "
       "`apply`"},
      {"{" + base + R"(,"files":-1,"absent":false})", "invalid value: integer `-1`, expected u32"},
      {"{" + base + R"(,"files":0,"absent":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {"{" + base + R"(,"files":0,"absent":false,"absent":false})", "duplicate field `absent`"},
      {R"({"id":"a","kind":"checkpoint","at":"t","counts":{"words":1},"files":0,"absent":false})",
       "missing field `chars`"},
      {R"(["a","checkpoint",null,null,"t",[1,2],[0,0],0,null,false,null])", "ok"},
      {R"(["a","checkpoint",null,null,"t",[1,2],[0,0],0,null,false])",
       "invalid length 10, expected struct Version with 11 elements"},
      {R"(["a","checkpoint",null,null,"t",[1,2],[0,0],0,null,false,null,1])",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Version>(c.text), c.message) << c.text;
}

TEST(HistoryRecordsTest, ReasonArgumentForms) {
  // Lists the thirteen reasons in the order the message gives them. A new reason changes this text
  // and so must be added here too.
  const std::string all =
      "expected one of `idle`, `interval`, `blur`, `close`, `before_replace`, `before_restore`, "
      "`before_resolve`, `manual`, `before_delete`, `before_revision_end`, `before_research_remove`, "
      "`before_apply`, `before_sync`";
  struct Case {
    std::string args;
    std::string error;  // empty: reads
    std::optional<CheckpointReason> want;
  };
  // Names match exactly, with no trimming or case folding, so `Blur` and ` manual` are unknown
  // variants. A reason may also come as an object with the name as its key and null as its value.
  const Case cases[] = {
      {R"({"reason":"blur"})", "", CheckpointReason::blur},
      {R"({"reason":{"blur":null}})", "", CheckpointReason::blur},
      {R"({"reason":"manual"})", "", CheckpointReason::manual},
      {R"({"reason":"before_sync"})", "", CheckpointReason::before_sync},
      {R"({"reason":"Blur"})", "invalid args `reason` for command `history_checkpoint`: unknown variant `Blur`, " + all,
       std::nullopt},
      {R"({"reason":" manual"})",
       "invalid args `reason` for command `history_checkpoint`: unknown variant ` manual`, " + all, std::nullopt},
      {R"({"reason":7})",
       "invalid args `reason` for command `history_checkpoint`: invalid type: integer `7`, expected variant "
       "identifier",
       std::nullopt},
      {R"({})",
       "invalid args `reason` for command `history_checkpoint`: command history_checkpoint missing required key "
       "reason",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The key and the command name are passed in because both appear in the error text the caller
    // gets.
    auto r = json::read_arg<CheckpointReason>(parsed(c.args), "reason", "history_checkpoint");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.args << ": " << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(HistoryRecordsTest, DocChangeForms) {
  DocChange d{"doc-1", std::string(64, 'a'), {3, 14}};
  EXPECT_EQ(json::to_json(d), R"({"id":"doc-1","hash":")" + std::string(64, 'a') +
                                  R"(","counts":{"words":3,"chars":14}})");
  // The forms can be mixed by level: here the outer record is an array while its counts are an
  // object.
  auto arr = json::read<DocChange>(parsed(R"(["doc-1",")" + std::string(64, 'a') + R"(",{"words":3,"chars":14}])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, d);
  EXPECT_EQ(outcome<DocChange>(R"(["doc-1","h"])"), "invalid length 2, expected struct DocChange with 3 elements");
  EXPECT_EQ(outcome<DocChange>(R"({"id":"d","hash":"h"})"), "missing field `counts`");
}

TEST(HistoryRecordsTest, TrailerTexts) {
  using history::kind_from_trailer;
  using history::reason_from_trailer;
  // A missing or unknown kind falls back to checkpoint instead of failing. Case matters, so
  // "Snapshot" counts as unknown.
  EXPECT_EQ(kind_from_trailer(std::nullopt), VersionKind::checkpoint);
  EXPECT_EQ(kind_from_trailer("snapshot"), VersionKind::snapshot);
  EXPECT_EQ(kind_from_trailer("Snapshot"), VersionKind::checkpoint);
  EXPECT_EQ(kind_from_trailer("apply"), VersionKind::apply);
  EXPECT_EQ(reason_from_trailer(VersionKind::checkpoint, "before_delete"), CheckpointReason::before_delete);
  EXPECT_EQ(reason_from_trailer(VersionKind::checkpoint, std::nullopt), std::nullopt);
  EXPECT_EQ(reason_from_trailer(VersionKind::checkpoint, "someday"), std::nullopt);
  // "manual" is a valid reason, but reasons belong to checkpoints alone, so any found beside a
  // snapshot is dropped.
  EXPECT_EQ(reason_from_trailer(VersionKind::snapshot, "manual"), std::nullopt);
  EXPECT_EQ(history::kind_text(VersionKind::resolve), "resolve");
  EXPECT_EQ(history::reason_text(CheckpointReason::before_research_remove), "before_research_remove");
  // Spelled out as a literal, so that changing the key fails here even if writing and reading
  // share the constant.
  EXPECT_EQ(history::trailer::kKind, "Zazuv-Kind");
  // Every text reads back to its own value, in declaration order.
  for (int i = 0; i <= static_cast<int>(CheckpointReason::before_sync); ++i) {
    // The cast relies on the enumerators running from 0 without gaps and on before_sync being the
    // last. A reason declared after it would go unchecked until the loop's bound is moved.
    auto r = static_cast<CheckpointReason>(i);
    EXPECT_EQ(reason_from_trailer(VersionKind::checkpoint, history::reason_text(r)), r);
  }
}

}  // namespace
}  // namespace zazuv
