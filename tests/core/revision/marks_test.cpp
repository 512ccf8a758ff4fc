#include "core/revision/marks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/project/doc_fixture.hpp"
#include "core/revision/rounds.hpp"

namespace zazuv {
namespace {

using revision::compute_marks;
using revision::prepare_baseline;
using revision::prepare_text;
using revision::RoundBaseline;

using Marks = std::vector<RevisionMark>;

RoundBaseline round_of(std::uint32_t n, std::string_view text) { return {n, prepare_baseline(text)}; }

// The marked texts of a body, for cases that do not need exact offsets
// (ASCII bodies: UTF-16 offsets are byte offsets).
std::vector<std::string> marked(std::string_view body, const std::vector<RoundBaseline>& rounds) {
  std::vector<std::string> out;
  for (const RevisionMark& m : compute_marks(body, rounds))
    out.push_back(fmt::format("{}:{}", m.round, body.substr(m.from, m.to - m.from)));
  return out;
}

using Texts = std::vector<std::string>;

TEST(PrepareText, CommentsAndHighlightMarkersOutParagraphsSplitOnBlankLines) {
  auto p = prepare_text("One {>>note<<}two {==hot==} x.\r\nStill one.\n \t\n\nTwo {++add++}.\n");
  EXPECT_EQ(p.text, "One two hot x.\r\nStill one.\n \t\n\nTwo {++add++}.\n");
  ASSERT_EQ(p.paragraphs.size(), 2u);
  EXPECT_EQ(p.text.substr(p.paragraphs[0].start, p.paragraphs[0].end - p.paragraphs[0].start),
            "One two hot x.\r\nStill one.");
  EXPECT_EQ(p.text.substr(p.paragraphs[1].start, p.paragraphs[1].end - p.paragraphs[1].start), "Two {++add++}.");
  EXPECT_EQ(p.cuts, (std::vector<revision::Cut>{{4, 14}, {8, 21}, {11, 27}}));
  EXPECT_TRUE(prepare_text("").paragraphs.empty());
}

TEST(ComputeMarks, RoundsOwnWhatWasWrittenDuringThem) {
  const std::string r1 = "Old start.\n";
  const std::string r2 = "Old start. Added in one.\n";
  // Typed in round 1 and left alone keeps round 1; typed after round 2
  // started carries round 2.
  EXPECT_EQ(marked("Old start. Added in one. And in two.\n", {round_of(1, r1), round_of(2, r2)}),
            (Texts{"1: Added in one.", "2: And in two."}));
  // A document made during round 1: everything is round 1, until round 2
  // starts; then only what came since is round 2.
  EXPECT_EQ(marked("Fresh.\n\nNewer.\n", {{1, nullptr}}), (Texts{"1:Fresh.", "1:Newer."}));
  EXPECT_EQ(marked("Fresh.\n\nNewer.\n", {{1, nullptr}, round_of(2, "Fresh.\n")}), (Texts{"1:Fresh.", "2:Newer."}));
  EXPECT_TRUE(compute_marks("Same.\n", {round_of(1, "Same.\n")}).empty());
  EXPECT_TRUE(compute_marks("", {round_of(1, "Gone.\n")}).empty());
}

TEST(ComputeMarks, MovedParagraphsAndNewParagraphs) {
  const std::string base = "Alpha para.\n\nBeta para.\n\nGamma para.\n";
  // Moved within the document (even with other spacing): not new.
  EXPECT_TRUE(compute_marks("Gamma para.\n\nAlpha para.\n\nBeta para.\n", {round_of(1, base)}).empty());
  EXPECT_TRUE(compute_marks("Alpha para.\n\n  Gamma para.\n\nBeta para.\n", {round_of(1, base)}).empty());
  // A new paragraph among old ones is marked whole.
  EXPECT_EQ(marked("Alpha para.\n\nA whole new one.\n\nBeta para.\n\nGamma para.\n", {round_of(1, base)}),
            (Texts{"1:A whole new one."}));
  // A changed paragraph marks only what was inserted into it.
  EXPECT_EQ(marked("Alpha para.\n\nBeta big para.\n\nGamma para.\n", {round_of(1, base)}), (Texts{"1:big "}));
}

TEST(ComputeMarks, CommentsAreNeverMarkedAndSplitMarks) {
  const std::string body = "Old. New {>>note<<}words.\n";
  const Marks marks = compute_marks(body, {round_of(1, "Old.\n")});
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(body.substr(marks[0].from, marks[0].to - marks[0].from), " New ");
  EXPECT_EQ(body.substr(marks[1].from, marks[1].to - marks[1].from), "words.");
  EXPECT_EQ(marks[1].from, body.find("words"));
  // Adding only a comment marks nothing.
  EXPECT_TRUE(compute_marks("Old.{>>why?<<}\n", {round_of(1, "Old.\n")}).empty());
  // A highlight added around old text marks nothing either.
  EXPECT_TRUE(compute_marks("{==Old.==}\n", {round_of(1, "Old.\n")}).empty());
}

TEST(ComputeMarks, OffsetsInUtf16CodeUnits) {
  // An emoji is 4 bytes and 2 units: one unit further than a letter.
  EXPECT_EQ(compute_marks("x hi.\n\nNew.\n", {round_of(1, "x hi.\n")}), (Marks{{7, 11, 1}}));
  const std::string body = "\xF0\x9F\x98\x80 hi.\n\nNew.\n";
  EXPECT_EQ(compute_marks(body, {round_of(1, "\xF0\x9F\x98\x80 hi.\n")}), (Marks{{8, 12, 1}}));
  // Inside one paragraph after a non-ASCII letter.
  EXPECT_EQ(compute_marks("é ab\n", {round_of(1, "é a\n")}), (Marks{{3, 4, 1}}));
}

class DocMarks : public testing::DocProject {
 protected:
  void SetUp() override {
    open_with({{"manuscript/One.md", "---\nid: one00001\n---\nFirst.\n"},
               {"codex/characters/Bob.md", "---\nid: bobbob01\n---\nA man.\n"}});
  }
  void start() {
    testing::captured_stderr([&] { ASSERT_TRUE(revision::start_round(*handle)); });
  }
};

TEST_F(DocMarks, AgainstEveryRoundOfTheProject) {
  auto none = revision::marks_of_doc(*handle, "one00001", "First. More.\n");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, (RevisionMarks{"one00001", {}, {}}));

  start();
  start();
  auto r = revision::marks_of_doc(*handle, "one00001", "First. More.\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rounds, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r->marks, (Marks{{6, 12, 2}}));

  // The baselines are read once per round: a copy changed behind the
  // program's back is not seen until the cache is emptied by a new round.
  testing::put_file(root() / ".zazuv/revisions/r2/one00001.md", "First. More.\n");
  EXPECT_EQ(revision::marks_of_doc(*handle, "one00001", "First. More.\n")->marks, (Marks{{6, 12, 2}}));
  // The third round's baseline already holds the sentence, so only the
  // re-read copy of round 2 decides between round 1 and round 2.
  testing::put_file(root() / "manuscript/One.md", "---\nid: one00001\n---\nFirst. More.\n");
  start();
  auto three = revision::marks_of_doc(*handle, "one00001", "First. More.\n");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->rounds, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(three->marks, (Marks{{6, 12, 1}}));

  // Outside the manuscript: an empty answer; an unknown id: not found.
  auto codex = revision::marks_of_doc(*handle, "bobbob01", "A tall man.\n");
  ASSERT_TRUE(codex);
  EXPECT_EQ(*codex, (RevisionMarks{"bobbob01", {}, {}}));
  auto unknown = revision::marks_of_doc(*handle, "nobody01", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace zazuv
