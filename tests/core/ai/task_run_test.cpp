/*
 * Runs plans through run_plan against a scripted model and checks the state, failure and result
 * that come back. A Script supplies the RunContext, hands out its answers in order and records
 * each prompt and progress report. plan_of builds a real plan from the small book, so the number
 * of scripted answers has to match the requests that plan makes. The cases range from partial
 * success and early stops to runs that must send nothing at all.
 */
#include "core/ai/tasks/task_run.hpp"

#include <gtest/gtest.h>

#include "ai_task_fixture.hpp"

namespace zazuv::tasks {
namespace {

using ai::AiFailureKind;
using ai::AiTaskState;

// Answers requests in order from a script: a text, or a failure.
struct Script {
  std::vector<ai::ModelResult> answers;
  std::vector<ai::ModelPrompt> sent;
  std::vector<ai::AiTaskProgress> progress;
  // The callbacks keep a pointer to this Script, so it must outlive the context and not be moved
  // while a run uses it. Each call makes a new cancel flag, but sent and progress go on growing
  // across contexts of the same Script.
  RunContext context() {
    RunContext rc;
    rc.job = 9;
    rc.cancel = std::make_shared<std::atomic<bool>>(false);
    rc.progress = [this](const ai::AiTaskProgress& p) { progress.push_back(p); };
    rc.call = [this](const ai::ModelPrompt& p, const ai::CancelFlag&) {
      sent.push_back(p);
      // The prompt is stored first, so its index is the number sent less one. A request beyond the
      // script makes at() throw, which fails the test instead of passing unseen.
      return answers.at(sent.size() - 1);
    };
    rc.context_window = 200'000;
    return rc;
  }
};

// Each answer reports 100 input tokens, which the totals in the tests rely on.
ai::ModelResult text(std::string t) { return ai::ModelAnswer{std::move(t), 100, 10, 1}; }
ai::ModelResult failure(AiFailureKind k, std::string detail = "") {
  return std::unexpected(ai::AiFailure{k, detail.empty() ? std::nullopt : std::optional(detail)});
}

// The result of plan_task is used unchecked, so pass only tasks that are known to plan.
TaskPlan plan_of(const ai::AiTask& task, const ai::ProjectView& view) {
  TaskInputs in;
  in.model = "m";
  in.context_size = 200'000;
  return *plan_task(task, view, in);
}

TEST(TaskRun, ASynopsisWithOneRateLimitIsPartial) {
  auto view = testing::small_book();
  Script s;
  s.answers = {text("One."), failure(AiFailureKind::rate_limited), text("Three.")};
  auto answer = run_plan(plan_of({ai::AiTask::Synopsis{{"s1", "s2", "s3"}}}, view), view, s.context());
  EXPECT_EQ(answer.state, AiTaskState::partial);
  EXPECT_EQ(answer.failed, (std::vector<ai::AiMemoryFailed>{{"s2", AiFailureKind::rate_limited}}));
  ASSERT_TRUE(answer.result);
  auto& items = std::get<ai::AiTaskResult::Synopsis>(answer.result->value).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, "s3");
  // Two answers of 100 tokens each; the rate-limited request adds nothing.
  EXPECT_EQ(answer.input_tokens, 200u);
  // A report goes out before each request with the number already finished, then one last report
  // without an id. The failed s2 counts as finished, so s3 starts at 2 of 3.
  EXPECT_EQ(s.progress, (std::vector<ai::AiTaskProgress>{
                            {9, 0, 3, "s1"}, {9, 1, 3, "s2"}, {9, 2, 3, "s3"}, {9, 3, 3, std::nullopt}}));
}

TEST(TaskRun, OutcomesOfFailures) {
  auto view = testing::small_book();
  struct Row {
    std::vector<ai::ModelResult> answers;
    AiTaskState state;
    std::optional<AiFailureKind> failure;
    std::optional<std::string> detail;
    std::size_t sent;
  };
  // A timeout concerns one request, so the run goes on and fails only when all three time out, and
  // the detail "slow" is then dropped. A failed login would hit the later requests too, so it
  // stops after one and keeps its detail. An answer that is not JSON makes the run partial, while
  // three valid but empty lists make it empty, not failed.
  const Row rows[] = {
      {{failure(AiFailureKind::timeout, "slow"), failure(AiFailureKind::timeout), failure(AiFailureKind::timeout)},
       AiTaskState::failed, AiFailureKind::timeout, std::nullopt, 3},
      {{failure(AiFailureKind::auth_failed, "bad key")}, AiTaskState::stopped, AiFailureKind::auth_failed, "bad key", 1},
      {{text("[]"), failure(AiFailureKind::cancelled)}, AiTaskState::cancelled, std::nullopt, std::nullopt, 2},
      {{text("no json"), text("[]"), text("[]")}, AiTaskState::partial, std::nullopt, std::nullopt, 3},
      {{text("[]"), text("[]"), text("[]")}, AiTaskState::empty, std::nullopt, std::nullopt, 3},
  };
  for (const auto& r : rows) {
    Script s;
    s.answers = r.answers;
    // ch1 stands for s1 and s2, so with s3 there are three requests to answer.
    auto answer = run_plan(plan_of({ai::AiTask::Continuity{{"ch1", "s3"}, std::nullopt}}, view), view, s.context());
    EXPECT_EQ(answer.state, r.state) << s.sent.size();
    EXPECT_EQ(answer.failure, r.failure);
    EXPECT_EQ(answer.detail, r.detail);
    EXPECT_EQ(s.sent.size(), r.sent);
    // The closing report must come even when the run stops early, or a listener would go on
    // showing a scene as in progress.
    EXPECT_FALSE(s.progress.back().id);
  }
}

TEST(TaskRun, ASingleRequestThatCannotBeReadFails) {
  auto view = testing::small_book();
  Script s;
  s.answers = {text("I would rather not.")};
  auto answer = run_plan(plan_of({ai::AiTask::Edit{"s1", std::nullopt, std::nullopt}}, view), view, s.context());
  EXPECT_EQ(answer.state, AiTaskState::failed);
  // With several requests an unreadable answer leaves a partial result; with only one there is
  // nothing left to show, so the run fails. A single request also sends no progress.
  EXPECT_EQ(answer.failure, AiFailureKind::bad_response);
  EXPECT_FALSE(answer.detail);
  EXPECT_TRUE(s.progress.empty());
}

TEST(TaskRun, NothingIsSentWithoutConsentOrCredentialOrRoom) {
  auto view = testing::small_book();
  auto plan = plan_of({ai::AiTask::Feedback{"s1", std::nullopt, std::nullopt}}, view);
  Script s;
  auto rc = s.context();
  rc.missing_sends = {ai::AiSend::scene_text};
  auto answer = run_plan(plan, view, rc);
  EXPECT_EQ(answer.state, AiTaskState::stopped);
  EXPECT_EQ(answer.failure, AiFailureKind::consent_required);
  // Starting from a new context clears the previous obstacle, so each block is tested alone. The
  // Script is shared, so the final check on sent covers all three runs.
  rc = s.context();
  rc.credential = ai::AiFailure{AiFailureKind::no_credentials, std::nullopt};
  EXPECT_EQ(run_plan(plan, view, rc).failure, AiFailureKind::no_credentials);
  rc = s.context();
  rc.context_window = 100;
  answer = run_plan(plan, view, rc);
  EXPECT_EQ(answer.failure, AiFailureKind::context_too_long);
  EXPECT_FALSE(answer.detail);
  EXPECT_TRUE(s.sent.empty());
}

TEST(TaskRun, FeedbackDropsNotesAlreadyPlaced) {
  auto view = testing::small_book();
  view.documents[0].body = "Tobin {==steps off==}{>>@ai: Good verb.<<} the ferry at dusk.";
  Script s;
  // The first note is already in the scene and differs only by a double space, so comparing must
  // ignore such spacing. The second has an empty quote and is still kept.
  s.answers = {text(R"([{"quote": "steps off", "note": "Good  verb."}, {"quote": "", "note": "Short."}])")};
  auto answer = run_plan(plan_of({ai::AiTask::Feedback{"s1", std::nullopt, std::nullopt}}, view), view, s.context());
  EXPECT_EQ(answer.state, AiTaskState::done);
  const auto& docs = std::get<ai::AiTaskResult::Notes>(answer.result->value).docs;
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].items.size(), 1u);
  EXPECT_EQ(std::get<AiPlaceItem::Note>(docs[0].items[0].value).text, "Short.");
  // A note dropped as a repeat was read without trouble, so it must not count as unreadable.
  EXPECT_EQ(answer.unreadable, 0u);
}

TEST(TaskRun, AnAnswerCitesTheBook) {
  auto view = testing::small_book();
  Script s;
  // S3 is the third scene in book order, and the quoted words occur in its text, so the cite is
  // found and its label becomes [1].
  s.answers = {text("He counts gulls [S3 \"counts the gulls\"].")};
  auto plan = plan_of({ai::AiTask::Ask{"What does Tobin count?"}}, view);
  auto answer = run_plan(plan, view, s.context());
  EXPECT_EQ(answer.state, AiTaskState::done);
  const auto& a = std::get<ai::AiTaskResult::Answer>(answer.result->value);
  EXPECT_EQ(a.text, "He counts gulls [1].");
  ASSERT_EQ(a.cites.size(), 1u);
  EXPECT_TRUE(a.cites[0].found);
  EXPECT_EQ(s.sent[0].text, "Question: What does Tobin count?");
}

TEST(TaskRun, ACancelBeforeTheFirstRequestSendsNothing) {
  auto view = testing::small_book();
  Script s;
  auto rc = s.context();
  // The flag is shared through a pointer, so setting it here is seen by the run, which must look
  // at it before the first call.
  rc.cancel->store(true);
  auto answer = run_plan(plan_of({ai::AiTask::Synopsis{{"s1", "s2"}}}, view), view, rc);
  EXPECT_EQ(answer.state, AiTaskState::cancelled);
  EXPECT_TRUE(s.sent.empty());
  EXPECT_EQ(cancelled_before_start().state, AiTaskState::cancelled);
}

}  // namespace
}  // namespace zazuv::tasks
