/*
 * Checks how free-form model answers are turned into items that can be used. Each reader digs JSON
 * out of the answer, keeps the entries it can use up to a limit, and counts the malformed ones as
 * unreadable instead of failing on them. Names and source markers are resolved against the sample
 * book of the fixture. The last tests cover the state of a failed answer and the recognition of a
 * note that is already in the text.
 */
#include "core/ai/tasks/reply.hpp"

#include <gtest/gtest.h>

#include "ai_task_fixture.hpp"

namespace zazuv::tasks {
namespace {

TEST(ReplyJson, FindsTheArrayOrTheObjectsWherever) {
  struct Row {
    std::string answer;
    // An empty value means that nothing could be read, which differs from 0, an array that was
    // found and holds nothing.
    std::optional<std::size_t> count;
  };
  const Row rows[] = {
      {"Here you go: [] hope it helps", 0},
      {"```json\n[{\"a\": 1}, {\"b\": 2}]\n```", 2},
      {"[{\"a\": 1}, {\"b\": 2}, {\"c\": ]", 2},         // broken array, two whole objects
      {"[ {\"a\": \"}\"} and then {\"b\": 2}", 2},       // no closing bracket, a brace inside a string
      {"{\"a\": \"\\\"}\"}", 1},                          // an escaped quote does not end the string
      {"no json at all", std::nullopt},
      {"[oops", std::nullopt},
  };
  for (const auto& r : rows) {
    auto items = reply::json_items(r.answer);
    // This has to be an ASSERT: after a mismatch the line below could read a count that is not
    // there.
    ASSERT_EQ(items.has_value(), r.count.has_value()) << r.answer;
    if (items) EXPECT_EQ(items->size(), *r.count) << r.answer;
  }
}

TEST(ReplyFeedback, CapsAtEightAndPlacesQuotelessNotesAtTheEnd) {
  std::string answer = "[";
  for (int i = 0; i < 9; ++i) answer += "{\"quote\": \"q" + std::to_string(i) + "\", \"note\": \"n\"},";
  // The tenth object is malformed because its quote is a number. Reading ends at eight items, so
  // neither it nor the ninth is looked at or counted.
  answer += "{\"quote\": 3, \"note\": \"x\"}]";
  auto read = read_feedback(answer, 40);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->items.size(), 8u);
  EXPECT_EQ(read->unreadable, 0u);  // the bad one lies beyond the cap

  // The second argument is the position given to a note with an empty quote, so the remark on the
  // whole scene lands at 40. Such a note is valid, unlike one whose quote is not a string.
  read = read_feedback(R"([{"quote": 3, "note": "x"}, {"quote": "", "note": " whole scene "}])", 40);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->unreadable, 1u);
  ASSERT_EQ(read->items.size(), 1u);
  const auto& note = std::get<AiPlaceItem::Note>(read->items[0].value);
  EXPECT_FALSE(note.anchor);
  EXPECT_EQ(note.at, 40u);
  EXPECT_EQ(note.text, "whole scene");
  // When the single entry is unreadable the whole answer counts as unread, not as an empty list of
  // remarks.
  EXPECT_FALSE(read_feedback(R"([{"quote": 3}])", 0));
}

TEST(ReplyContinuity, NamesEachEntryOnceAndCountsShapeless) {
  auto view = testing::small_book();
  // The first two names lead to the same entry, so its title is added once, and the unknown
  // "Nobody" is dropped without spoiling the item. The second object has no problem text and is
  // the unreadable one.
  auto read = read_continuity(
      R"([{"quote": "grey eyes", "problem": "Eyes are blue here.", "entries": ["Tobin Vale", "the keeper", "Nobody"]},
          {"quote": "x y z"}])",
      view);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->unreadable, 1u);
  ASSERT_EQ(read->items.size(), 1u);
  const auto& note = std::get<AiPlaceItem::Note>(read->items[0].value);
  EXPECT_EQ(note.text, "Eyes are blue here. (Tobin Vale)");
  EXPECT_EQ(note.anchor, "grey eyes");
}

TEST(ReplyEdits, RefusesWhatCannotBeAMark) {
  const std::string body = "The cat sat on the mat. The dog slept by the door.";
  // The second edit shares the word "sat" with the first, the third holds a line break and the
  // fourth holds markup, which makes three refusals. The last lacks a reason, which is allowed and
  // reads as empty.
  auto read = read_edits(R"([
      {"old": "cat sat", "new": "cat sat down", "why": "clearer"},
      {"old": "sat on", "new": "perched on", "why": "overlaps the first"},
      {"old": "dog", "new": "old\ndog", "why": "two lines"},
      {"old": "the door", "new": "{++x++}", "why": "markup"},
      {"old": "slept", "new": "dozed"}])",
                         body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->unreadable, 3u);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(std::get<AiPlaceItem::Edit>(read->items[1].value).why, "");

  std::string many = "[";
  std::string text;
  for (int i = 0; i < 13; ++i) {
    text += "word" + std::to_string(i) + " ";
    many += "{\"old\": \"word" + std::to_string(i) + "\", \"new\": \"w\", \"why\": \"\"},";
  }
  many.back() = ']';
  read = read_edits(many, text);
  ASSERT_TRUE(read);
  // Thirteen valid edits are offered and twelve are kept; the one beyond the cap is not counted as
  // unreadable.
  EXPECT_EQ(read->items.size(), 12u);
  EXPECT_EQ(read->unreadable, 0u);
}

TEST(ReplyIdeas, TakesListedNamesOnceWithResolvedOf) {
  auto view = testing::small_book();
  std::vector<ai::AiCodexCandidate> candidates = {{"Mara", 2, ""}, {"Keeper Tobin", 1, ""}};
  // A name is matched without regard to case and returned in the candidate's spelling. The valid
  // repeat "MARA" is skipped without being counted, but the last two objects are counted although
  // their names are taken, so kind and "of" are checked before repeats.
  auto read = read_ideas(R"([{"name": "mara", "kind": " Character ", "of": null},
                             {"name": "MARA", "kind": "place"},
                             {"name": "Keeper Tobin", "kind": "character", "of": "the keeper"},
                             {"name": "Ghost", "kind": "character"},
                             {"name": "Mara", "kind": "monster"},
                             {"name": "Keeper Tobin", "kind": "item", "of": "c9"}])",
                         view, candidates);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[0].name, "Mara");
  EXPECT_EQ(read->items[0].kind, CodexKind::character);
  EXPECT_EQ(read->items[1].of, "c1");
  EXPECT_EQ(read->unreadable, 3u);  // Ghost, the monster kind, the unknown "of"
}

TEST(ReplySynopsis, UnfencesJoinsAndCutsAtAWord) {
  EXPECT_EQ(reply::synopsis_text("```text\nTobin  arrives.\n\nHe sees the tower.\n```"),
            "Tobin arrives. He sees the tower.");
  EXPECT_FALSE(reply::synopsis_text("   \n "));
  // Seventy words of nine letters and a blank make 700 bytes. The cut must come at or before 600
  // and at a blank, which is dropped too.
  std::string words;
  while (words.size() < 700) words += "abcdefghi ";
  auto cut = reply::synopsis_text(words);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 600u);
  EXPECT_GT(cut->size(), 399u);
  EXPECT_TRUE(cut->ends_with("abcdefghi"));
}

TEST(Cites, NumbersMarkersAndFindsQuotes) {
  auto view = testing::small_book();
  // The number in a marker is a place in this list, counted from 1, so S2 means the document s3.
  const std::vector<std::string> keys = {"s1", "s3"};
  // Equal markers share a number, whether the quotes are curly or straight, while a quote with
  // different spacing gets its own number even though it is found at the same range, 23 to 39. S9
  // lies beyond the list and is removed with the blank before it. A quote with a line break is not
  // read as a marker and stays as written.
  auto c = cite::extract_cites(
      "He counts gulls [S2 \u201Ccounts the gulls\u201D] and arrives [S1]. Again [S2: \"counts   the gulls\"] "
      "and [S2 \"counts the gulls\"] but not [S9]. Kept [S1 \"a\nb\"]",
      keys, view);
  EXPECT_EQ(c.text, "He counts gulls [1] and arrives [2]. Again [3] and [1] but not. Kept [S1 \"a\nb\"]");
  ASSERT_EQ(c.cites.size(), 3u);
  EXPECT_EQ(c.cites[0], (ai::AiCite{"s3", 23, 39, "counts the gulls", true}));
  EXPECT_EQ(c.cites[1], (ai::AiCite{"s1", 0, 0, "", false}));
  EXPECT_EQ(c.cites[2], (ai::AiCite{"s3", 23, 39, "counts   the gulls", true}));
}

TEST(Cites, QuotesInsideCommentsAreNotFound) {
  auto view = testing::small_book();
  auto c = cite::extract_cites("Dates [S1 \"check the date\"]", {"s2"}, view);
  ASSERT_EQ(c.cites.size(), 1u);
  EXPECT_FALSE(c.cites[0].found);
  c = cite::extract_cites("Storm [S1 \"storm  rolls\"]", {"s2"}, view);
  EXPECT_TRUE(c.cites[0].found);
}

TEST(FailedAnswer, StopsOrFailsByKind) {
  EXPECT_EQ(failed_answer(ai::AiFailureKind::auth_failed, "bad key").state, ai::AiTaskState::stopped);
  auto a = failed_answer(ai::AiFailureKind::timeout, std::nullopt);
  EXPECT_EQ(a.state, ai::AiTaskState::failed);
  EXPECT_EQ(a.failure, ai::AiFailureKind::timeout);
  EXPECT_FALSE(a.result);
}

TEST(NoteAlreadyPlaced, MatchesTheWrittenMark) {
  // The stray blanks matter: the note must be tidied as it is when placed, or it would not match
  // its own mark and could be placed twice.
  AiPlaceItem note{AiPlaceItem::Note{std::string(" the lamp "), "Too  dark", std::nullopt}};
  EXPECT_TRUE(note_already_placed("Mara lights {==the lamp==}{>>@ai: Too dark<<}.", note));
  EXPECT_FALSE(note_already_placed("Mara lights the lamp.", note));
  AiPlaceItem edit{AiPlaceItem::Edit{"a", "b", "c"}};
  // The text holds a mark with the edit's old words and its reason, yet the answer is false, since
  // this check covers notes alone.
  EXPECT_FALSE(note_already_placed("{==a==}{>>@ai: c<<}", edit));
}

}  // namespace
}  // namespace zazuv::tasks
