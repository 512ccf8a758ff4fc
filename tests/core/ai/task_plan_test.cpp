/*
 * Checks how an AI task is turned into a plan before any model is called. plan_task takes a task,
 * a project view and TaskInputs and gives either an error or a plan, whose requests, sends and
 * counts the tests read directly. apply_think then changes the thinking level inside those
 * requests, and estimate_plan turns the plan into token figures, a cost and a verdict on whether
 * it fits. Several expectations spell out whole prompts, so a change of wording, spacing or order
 * there has to be matched here. The last tests cover book_context, which fits the book into a
 * token budget.
 */
#include "core/ai/tasks/task_plan.hpp"

#include <gtest/gtest.h>

#include "ai_task_fixture.hpp"
#include "base/unicode.hpp"
#include "core/ai/tasks/book_context.hpp"
#include "core/ai/tasks/instructions.hpp"
#include "core/ai/tasks/memory_build.hpp"

namespace zazuv::tasks {
namespace {

using ai::AiSend;
using ai::AiTask;
using ai::AiTaskKind;

std::size_t chars(std::string_view s) { return unicode::to_utf32(s).size(); }

TEST(TaskInstructions, EveryTextHasItsLengthAndEndsWithALineFeed) {
  // The lengths pin the instruction texts, so adding or removing a single character in one of them
  // means changing its row too.
  const std::pair<AiTaskKind, std::size_t> rows[] = {
      {AiTaskKind::synopsis, 830}, {AiTaskKind::continuity, 1168}, {AiTaskKind::feedback, 894},
      {AiTaskKind::edit, 1050},    {AiTaskKind::ask, 802},         {AiTaskKind::codex, 852},
  };
  for (auto [kind, length] : rows) {
    std::string_view text = instructions_for(kind);
    EXPECT_EQ(chars(text), length) << json::enum_text(kind);
    EXPECT_TRUE(text.ends_with(".\n") || text.ends_with("[].\n")) << json::enum_text(kind);
  }
  EXPECT_EQ(chars(memory::memory_instructions()), 1352u);
  // The ask text has to name scenes in the form book_context uses for its headings, such as "##
  // Scene S2: The Lamp (s2)", or the labels a model cites would not match the book it was given.
  EXPECT_NE(instructions_for(AiTaskKind::ask).find("S1, S2, \u2026 (\"## Scene S3"), std::string_view::npos);
}

TEST(TaskInstructions, ThinkAndBudgetFollowTheKind) {
  auto synopsis = make_request(AiTaskKind::synopsis, "m", "t", std::nullopt);
  auto edit = make_request(AiTaskKind::edit, "m", "t", std::nullopt);
  EXPECT_EQ(synopsis.think, 0);
  EXPECT_EQ(synopsis.max_output, 1000u);
  EXPECT_EQ(edit.think, 1);
  EXPECT_EQ(edit.max_output, 4000u);
  EXPECT_EQ(answer_tokens(AiTaskKind::codex).expected, 300u);
}

// Sets only the model and the context size; a test that needs scene memory or a candidates
// function fills it in itself.
TaskInputs inputs() {
  TaskInputs in;
  in.model = "m1";
  in.context_size = 200'000;
  return in;
}

TEST(TaskPlan, RefusesWhatCannotBePlanned) {
  auto view = testing::small_book();
  // ch1 is a folder, so Feedback, which takes one scene, reports it as not found. Continuity does
  // accept ch1, but not with a range: offsets 0 to 3 would have no single text to refer to, and
  // the same goes for two scenes.
  const std::pair<AiTask, CoreError> rows[] = {
      {{AiTask::Synopsis{{"nope"}}}, CoreError::NotFound("nope")},
      {{AiTask::Feedback{"ch1", std::nullopt, std::nullopt}}, CoreError::NotFound("ch1")},
      {{AiTask::Edit{"s1", ai::AiRange{5, 2}, std::nullopt}}, CoreError::Invalid("a range ends before it starts")},
      {{AiTask::Continuity{{"ch1"}, ai::AiRange{0, 3}}}, CoreError::Invalid("a range goes with one scene")},
      {{AiTask::Continuity{{"s1", "s2"}, ai::AiRange{0, 3}}}, CoreError::Invalid("a range goes with one scene")},
      {{AiTask::Ask{"  \n "}}, CoreError::Invalid("the question is blank")},
  };
  for (const auto& [task, error] : rows) {
    auto plan = plan_task(task, view, inputs());
    // error() may only be read once the plan is known to hold no value, so this has to stop the
    // test rather than just record a failure.
    ASSERT_FALSE(plan) << error.message();
    EXPECT_EQ(plan.error(), error);
  }
}

TEST(TaskPlan, SynopsisOfAChapterAndOneOfItsScenesGoesInBinderOrder) {
  auto view = testing::small_book();
  auto in = inputs();
  // s2 has both a synopsis and a memory summary here, and the outline must take the synopsis.
  in.current["s2"] = SceneMemory{};
  in.current["s2"].summary = "unused: s2 has a synopsis";
  // The repeated s1 gives one request, and ch1 comes out first although it was asked for second,
  // because its folder stands before its scenes in the binder.
  auto plan = plan_task({AiTask::Synopsis{{"s1", "ch1", "s1"}}}, view, in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->requests.size(), 2u);
  EXPECT_EQ(plan->requests[0].key, "ch1");
  EXPECT_EQ(plan->requests[0].prompt.text,
            "Folder: Chapter One\n\n## Arrival\nTobin Vale steps off the ferry at dusk and looks up at the white "
            "tower.\n\n## The Lamp\nMara lights the lamp.\n\n");
  EXPECT_FALSE(plan->requests[0].base_hash);
  EXPECT_EQ(plan->requests[1].key, "s1");
  EXPECT_TRUE(plan->requests[1].prompt.text.starts_with("Scene id: s1\nTitle: Arrival\n\n"));
  EXPECT_TRUE(plan->requests[1].base_hash);
  // Synopses are listed because the outline of ch1 quotes the one of s2. The word count below is 2
  // x 15, the body of s1 taken twice.
  EXPECT_EQ(plan->sends, (std::vector{AiSend::scene_titles, AiSend::scene_text, AiSend::synopses}));
  // Scene s1 counts twice (its own request and the outline); s2 sent only its synopsis.
  EXPECT_EQ(plan->words, 30u);
}

TEST(TaskPlan, FolderOutlineUsesMemorySummaryAndSubFolderSynopsis) {
  auto view = testing::small_book();
  // The flag marks a folder, so the root now holds the folder ch1 followed by the scene s3
  // directly.
  view.folders[0].children = {{true, "ch1"}, {false, "s3"}};
  auto in = inputs();
  // This gives one scene of each sort: s1 stands by its memory summary, s2 by its synopsis and s3,
  // which has neither, by its full text.
  in.current["s1"].summary = "Tobin arrives.";
  auto plan = plan_task({AiTask::Synopsis{{"root"}}}, view, in);
  ASSERT_TRUE(plan);
  // ch1 has no synopsis: its scenes stand in the outline with no heading of its own.
  EXPECT_EQ(plan->requests[0].prompt.text,
            "Folder: Manuscript\n\n## Arrival\nTobin arrives.\n\n## The Lamp\nMara lights the lamp.\n\n## Morning\nThe "
            "sea is calm. Tobin counts the gulls on the rocks below.\n\n");
  // Once the folder has a synopsis of its own, that single block replaces the blocks of s1 and s2.
  view.folders[1].synopsis = "Tobin comes to the island.";
  plan = plan_task({AiTask::Synopsis{{"root"}}}, view, in);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->requests[0].prompt.text.starts_with("Folder: Manuscript\n\n## Chapter One\nTobin comes to the island.\n\n## Morning"));
}

TEST(TaskPlan, ContinuityCarriesEntriesAndEarlierScenes) {
  auto view = testing::small_book();
  auto in = inputs();
  SceneMemory m;
  m.summary = "Tobin arrives.";
  // A person is given either by entry id or by plain name; c1 must come out as the entry's title,
  // Tobin Vale, while Ferryman is used as it stands.
  m.who = {AiMemoryRef{"c1", std::nullopt}, AiMemoryRef{std::nullopt, "Ferryman"}};
  m.when = " dusk ";
  m.changes = {"Tobin is on the island.", "The ferry leaves."};
  in.current["s1"] = m;
  auto plan = plan_task({AiTask::Continuity{{"s3", "ch1"}, std::nullopt}}, view, in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->requests.size(), 3u);
  EXPECT_EQ(plan->requests[0].key, "s1");
  // The first scene has nothing before it, so the whole section is left out rather than sent with
  // an empty list.
  EXPECT_EQ(plan->requests[0].prompt.text.find("Earlier scenes"), std::string::npos);
  EXPECT_EQ(plan->requests[1].prompt.text,
            "Scene id: s2\nTitle: The Lamp\n\nMara lights the lamp. The storm rolls in from the west.\n\nEarlier "
            "scenes:\n- Arrival: who Tobin Vale, Ferryman; when dusk; changes Tobin is on the island. The ferry leaves.\n");
  // An entry without aliases or a summary still keeps both labelled lines, so the blocks have the
  // same shape for c1 and l1.
  EXPECT_EQ(*plan->requests[0].prompt.context,
            "### c1\tcharacter\tTobin Vale\nAliases: Tobin; the keeper\nSummary: The new keeper.\nGrey eyes.\n\n"
            "### l1\tlore\tThe Lamp Rule\nAliases: \nSummary: \nThe lamp is never left dark.\n\n");
  EXPECT_EQ(plan->sends, (std::vector{AiSend::scene_titles, AiSend::scene_text, AiSend::synopses,
                                      AiSend::codex_entries, AiSend::lore_entries}));
  // Lore is counted within the entries, not beside them: c1 and l1 make two, of which l1 is the
  // one lore entry.
  EXPECT_EQ(plan->entries, 2u);
  EXPECT_EQ(plan->lore, 1u);
  EXPECT_FALSE(plan->memory_fresh);
}

TEST(TaskPlan, RangesAreUtf16AndSkipComments) {
  auto view = testing::small_book();
  const std::string& body = view.documents[1].body;  // "Mara lights the lamp. {>>...<<}The storm..."
  struct Row {
    ai::AiRange range;
    std::string text;
  };
  // Offsets count the raw body, comment included. From 14 to 50 is 36 units, but only 16
  // characters come back, because the comment between "lamp. " and "The" takes up the other 20.
  // The last row ends far past the body and is cut to its length; its substr and size() count
  // bytes, which equal UTF-16 units only while the body is ASCII.
  const Row rows[] = {
      {{5, 5}, ""},
      {{0, 4}, "Mara"},
      {{14, 50}, "e lamp. The stor"},
      {{60, 10'000}, body.substr(60)},
  };
  for (const auto& r : rows) {
    auto rt = range_text(view, "s2", r.range);
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->text, r.text) << r.range.start;
    EXPECT_EQ(rt->at, std::min<std::uint32_t>(r.range.end, static_cast<std::uint32_t>(body.size())));
  }
  // This emoji takes two UTF-16 units, so x sits at offset 2. A start at 1 falls inside the pair
  // and is moved back to take in the whole character, since half of it could not be written as
  // text.
  view.documents[0].body = "\U0001F600x";
  auto rt = range_text(view, "s1", ai::AiRange{2, 3});
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->text, "x");
  rt = range_text(view, "s1", ai::AiRange{1, 3});
  EXPECT_EQ(rt->text, "\U0001F600x");
}

TEST(TaskPlan, EditOfMoreThan2000WordsIsTooLongAndFeedbackKeepsItsFocus) {
  auto view = testing::small_book();
  std::string long_body;
  // One word over the limit of 2000.
  for (int i = 0; i < 2001; ++i) long_body += "word ";
  view.documents[2].body = long_body;
  auto plan = plan_task({AiTask::Edit{"s3", std::nullopt, std::string("  tighten  ")}}, view, inputs());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->edit_too_long);
  EXPECT_TRUE(plan->requests[0].prompt.text.ends_with("\n\nInstruction: tighten"));
  // Being too long does not make plan_task fail; it is a flag that the estimate turns into a
  // refusal, even with a large context window.
  auto est = estimate_plan(*plan, PlanFacts{200'000, 0, std::nullopt, std::nullopt});
  EXPECT_FALSE(est.fits);
  EXPECT_EQ(est.reason, ai::AiEstimateReason::edit_too_long);

  // A focus of blanks counts as none, so the prompt ends with the scene text and no extra line.
  plan = plan_task({AiTask::Feedback{"s1", std::nullopt, std::string(" ")}}, view, inputs());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->requests[0].prompt.text,
            "Title: Arrival\n\nTobin Vale steps off the ferry at dusk and looks up at the white tower.");
  // The scene text is 71 characters long, so without a range the position is the end of the scene.
  EXPECT_EQ(plan->requests[0].at, 71u);
}

TEST(TaskPlan, CodexWithoutMemoryHasNoRequestAndSaysWhy) {
  auto view = testing::small_book();
  auto plan = plan_task({AiTask::Codex{}}, view, inputs());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->requests.empty());
  EXPECT_TRUE(plan->memory_needed);
  EXPECT_EQ(plan->sends, (std::vector{AiSend::scene_text, AiSend::synopses, AiSend::codex_entries,
                                      AiSend::lore_entries}));
  // With no request there is nothing that could exceed the window, so the plan fits and the reason
  // alone tells the caller that memory is lacking.
  auto est = estimate_plan(*plan, PlanFacts{1000, 0, std::nullopt, std::nullopt});
  EXPECT_TRUE(est.fits);
  EXPECT_EQ(est.reason, ai::AiEstimateReason::no_memory);
}

TEST(TaskPlan, CodexSendsCandidatesAndEntries) {
  auto view = testing::small_book();
  auto in = inputs();
  // Codex looks at all, not current, and one scene with an empty memory is enough to get past the
  // case without memory.
  in.all["s1"] = SceneMemory{};
  in.candidates = [](const ai::ProjectView&, const std::map<std::string, SceneMemory>&,
                     const std::vector<std::string>&) {
    return std::vector<ai::AiCodexCandidate>{{"Mara", 2, "Mara lights"}};
  };
  auto plan = plan_task({AiTask::Codex{}}, view, in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->requests.size(), 1u);
  EXPECT_EQ(plan->requests[0].prompt.text, "Mara\t2\tMara lights\n");
  EXPECT_EQ(*plan->requests[0].prompt.context, "c1\tcharacter\tTobin Vale\tTobin; the keeper\nl1\tlore\tThe Lamp Rule\t\n");
}

TEST(TaskPlan, AThinkingLevelReachesOnlyTheKindsThatThink) {
  auto view = testing::small_book();
  auto edit = plan_task({AiTask::Edit{"s1", std::nullopt, std::nullopt}}, view, inputs());
  auto synopsis = plan_task({AiTask::Synopsis{{"s1"}}}, view, inputs());
  ASSERT_TRUE(edit && synopsis);
  // An edit starts at level 1 and is raised to 3, while a synopsis starts at 0 and must stay there
  // whatever level is asked for.
  apply_think(*edit, ai::AiThink::high);
  apply_think(*synopsis, ai::AiThink::high);
  EXPECT_EQ(edit->requests[0].prompt.think, 3);
  EXPECT_EQ(synopsis->requests[0].prompt.think, 0);
  // No level given means leave the requests as they are, so the 3 set above remains.
  apply_think(*edit, std::nullopt);
  EXPECT_EQ(estimate_think(*edit), 3);
  auto codex = plan_task({AiTask::Codex{}}, view, inputs());
  EXPECT_EQ(estimate_think(*codex), 0);
}

TEST(TaskEstimate, FiguresAndCost) {
  auto view = testing::small_book();
  auto plan = plan_task({AiTask::Synopsis{{"s1", "s3"}}}, view, inputs());
  ASSERT_TRUE(plan);
  auto est = estimate_plan(*plan, PlanFacts{200'000, 100, 3.0, 15.0});
  EXPECT_EQ(est.requests, 2u);
  EXPECT_EQ(est.output_tokens, 500u);  // (150 + 100) x 2
  EXPECT_EQ(est.input_tokens, ai::prompt_tokens(plan->requests[0].prompt) + ai::prompt_tokens(plan->requests[1].prompt));
  ASSERT_TRUE(est.cost_usd);
  // Prices are per million tokens: 500 output tokens at 15.0 add 0.0075 USD to the input part.
  EXPECT_DOUBLE_EQ(*est.cost_usd, (est.input_tokens * 3.0 + 500 * 15.0) / 1e6);
  EXPECT_TRUE(est.fits);
  // Without prices the cost is absent rather than zero, so it cannot be taken for a free run.
  est = estimate_plan(*plan, PlanFacts{500, 0, std::nullopt, std::nullopt});
  EXPECT_FALSE(est.fits);
  EXPECT_EQ(est.reason, ai::AiEstimateReason::too_long);
  EXPECT_FALSE(est.cost_usd);
}

TEST(BookContext, WholeBookWhenItFitsAndNothingAtZero) {
  auto view = testing::small_book();
  auto whole = context::book_context(view, {}, 100'000, "lamp");
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.keys, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_TRUE(whole.text.starts_with("# The Lighthouse\n\nLogline: A keeper's last winter.\n\n## Tobin Vale (character, c1)\n"
                                     "Aliases: Tobin; the keeper\nThe new keeper.\n\nGrey eyes.\n\n"));
  EXPECT_NE(whole.text.find("## Scene S2: The Lamp (s2)\n\nMara lights the lamp. The storm"), std::string::npos);
  auto none = context::book_context(view, {}, 0, "lamp");
  EXPECT_FALSE(none.complete);
  EXPECT_TRUE(none.text.empty());
  EXPECT_TRUE(none.keys.empty());
}

TEST(BookContext, BudgetedFormKeysByBookOrder) {
  auto view = testing::small_book();
  std::map<std::string, SceneMemory> current;
  current["s1"].summary = "Tobin arrives.";
  // A budget ten tokens below the full book rules out the complete form by the smallest of
  // margins.
  std::uint32_t whole = ai::estimate_tokens(context::full_book(view));
  auto ctx = context::book_context(view, current, whole - 10, "gulls rocks calm sea");
  EXPECT_FALSE(ctx.complete);
  // s3 ranks first and is sent whole; s1 is only a summary line, and keeps S1.
  EXPECT_EQ(ctx.keys.front(), "s1");
  EXPECT_NE(ctx.text.find("- S1 Arrival: Tobin arrives.\n"), std::string::npos);
  ASSERT_FALSE(ctx.docs.empty());
  // docs follows the ranking for the question while keys follows the book, which is why s3 leads
  // one and s1 the other.
  EXPECT_EQ(ctx.docs.front(), "s3");
  EXPECT_NE(ctx.text.find("## Scene S"), std::string::npos);
  EXPECT_LE(ctx.tokens, whole - 10);
}

}  // namespace
}  // namespace zazuv::tasks
