/*
 * Carries out a planned task by sending its requests one by one and folding the replies into a
 * single answer. run_plan turns each reason not to start into a failed answer before the first
 * call, then passes each reply to read_answer, which parses it by the plan's kind. The readings
 * gather in a vector that merge turns into the kind's result, and the final state is chosen from
 * how the loop ended, which requests failed and whether anything is left to show. The readings
 * point back into the plan's requests, so the plan has to outlive them.
 */
#include "core/ai/tasks/task_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/ai/tasks/reply.hpp"

namespace zazuv::tasks {
namespace {

using ai::AiTaskAnswer;
using ai::AiTaskKind;
using ai::AiTaskState;

std::string kind_name(AiTaskKind k) { return camel_name(json::enum_text(k)); }
std::string failure_name(ai::AiFailureKind k) { return camel_name(json::enum_text(k)); }

// What one request's answer gave, before merging.
struct Read {
  // Points into plan.requests; merge takes the key and base hash from it.
  const TaskRequest* request;
  // The alternative held follows from the plan's kind. merge picks it with std::get by the same
  // kind and would throw on a mismatch, so read_answer and merge must change together.
  std::variant<ai::AiSynopsisItem, std::vector<ai::AiPlaceItem>, ai::AiTaskResult::Answer,
               std::vector<ai::AiCodexIdea>>
      value;
};

// The read answer, or none when it could not be read.
std::optional<Read> read_answer(const TaskPlan& plan, const TaskRequest& request, const ai::ProjectView& view,
                                const std::string& text, std::uint32_t& unreadable) {
  // The unreadable count is a running total over all requests, raised only when the reply as a
  // whole could be read. Returning none means the whole reply was unusable, while an empty list is
  // still a successful read.
  switch (plan.kind) {
    case AiTaskKind::synopsis: {
      auto s = reply::synopsis_text(text);
      if (!s) return std::nullopt;
      // The key may name a document or a folder, tried in that order; with neither found, the
      // current synopsis stays none.
      std::optional<std::string> current;
      if (const auto* d = view::find_document(view, request.key)) {
        current = d->synopsis;
      } else if (const auto* f = view::find_folder(view, request.key)) {
        current = f->synopsis;
      }
      return Read{&request, ai::AiSynopsisItem{request.key, std::move(*s), std::move(current), request.base_hash}};
    }
    case AiTaskKind::continuity:
    case AiTaskKind::feedback: {
      auto items = plan.kind == AiTaskKind::feedback ? read_feedback(text, request.at) : read_continuity(text, view);
      if (!items) return std::nullopt;
      unreadable = ai::add_sat(unreadable, items->unreadable);
      const auto* doc = view::find_document(view, request.key);
      // Notes that already stand in the document's body are dropped, so running the task again
      // does not offer them twice. Without the document there is nothing to compare with and all
      // are kept.
      std::vector<ai::AiPlaceItem> kept;
      for (auto& item : items->items)
        if (!doc || !note_already_placed(doc->body, item)) kept.push_back(std::move(item));
      return Read{&request, std::move(kept)};
    }
    case AiTaskKind::edit: {
      const auto* doc = view::find_document(view, request.key);
      auto items = read_edits(text, doc ? std::string_view(doc->body) : std::string_view());
      if (!items) return std::nullopt;
      unreadable = ai::add_sat(unreadable, items->unreadable);
      return Read{&request, std::move(items->items)};
    }
    case AiTaskKind::ask: {
      auto a = reply::answer_text(text);
      if (!a) return std::nullopt;
      // The stored answer is the text that extract_cites hands back, not the raw reply, so that
      // text and cites belong together.
      cite::Cited cited = cite::extract_cites(*a, plan.keys, view);
      return Read{&request, ai::AiTaskResult::Answer{std::move(cited.text), std::move(cited.cites)}};
    }
    case AiTaskKind::codex: {
      auto ideas = read_ideas(text, view, plan.candidates);
      if (!ideas) return std::nullopt;
      unreadable = ai::add_sat(unreadable, ideas->unreadable);
      return Read{&request, std::move(ideas->items)};
    }
  }
  return std::nullopt;
}

// The merged result and whether it holds anything to show.
std::pair<std::optional<ai::AiTaskResult>, bool> merge(AiTaskKind kind, std::vector<Read>& reads) {
  // The front() calls below rely on at least one reading being there.
  if (reads.empty()) return {std::nullopt, false};
  switch (kind) {
    case AiTaskKind::synopsis: {
      ai::AiTaskResult::Synopsis s;
      for (auto& r : reads) s.items.push_back(std::get<ai::AiSynopsisItem>(std::move(r.value)));
      bool any = !s.items.empty();
      return {ai::AiTaskResult{std::move(s)}, any};
    }
    case AiTaskKind::continuity:
    case AiTaskKind::feedback: {
      ai::AiTaskResult::Notes n;
      for (auto& r : reads) {
        auto items = std::get<std::vector<ai::AiPlaceItem>>(std::move(r.value));
        // Documents left without notes get no entry: of three documents where one has notes, the
        // result lists one. If none has notes, the result is still set but counts as nothing to
        // show.
        if (items.empty()) continue;
        n.docs.push_back({r.request->key, r.request->base_hash.value_or(""), std::move(items)});
      }
      bool any = !n.docs.empty();
      return {ai::AiTaskResult{std::move(n)}, any};
    }
    case AiTaskKind::edit: {
      // Edits, answers and codex ideas come from the first reading alone; only synopses and notes
      // are joined across requests.
      Read& r = reads.front();
      ai::AiTaskResult::Edits e{r.request->key, r.request->base_hash.value_or(""),
                                std::get<std::vector<ai::AiPlaceItem>>(std::move(r.value))};
      bool any = !e.items.empty();
      return {ai::AiTaskResult{std::move(e)}, any};
    }
    case AiTaskKind::ask:
      // An answer that was read counts as something to show whatever its text, so this kind does
      // not end as empty.
      return {ai::AiTaskResult{std::get<ai::AiTaskResult::Answer>(std::move(reads.front().value))}, true};
    case AiTaskKind::codex: {
      ai::AiTaskResult::Codex c{std::get<std::vector<ai::AiCodexIdea>>(std::move(reads.front().value))};
      bool any = !c.ideas.empty();
      return {ai::AiTaskResult{std::move(c)}, any};
    }
  }
  return {std::nullopt, false};
}

}  // namespace

// An underscore is dropped and raises the next letter, and the first letter is raised too:
// "bad_response" gives "BadResponse". Only a to z are changed, and several underscores in a row
// act as one.
std::string camel_name(std::string_view word) {
  std::string out;
  bool upper = true;
  for (char c : word) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

AiTaskAnswer cancelled_before_start() {
  ai::log_line("task cancelled before it started");
  AiTaskAnswer a;
  a.state = AiTaskState::cancelled;
  return a;
}

AiTaskAnswer run_plan(const TaskPlan& plan, const ai::ProjectView& view, const RunContext& rc) {
  ai::log_line(fmt::format("task {}: {} requests to {}", kind_name(plan.kind), plan.requests.size(),
                           settings::provider_id(rc.provider)));
  // run_task leaves the model target blank when consent or the credential is missing, so these two
  // checks must stay ahead of any use of rc.call.
  if (!rc.missing_sends.empty()) {
    ai::log_line("task stopped: consent required");
    return failed_answer(ai::AiFailureKind::consent_required, std::nullopt);
  }
  if (rc.credential) {
    ai::log_line(fmt::format("task stopped: {}", failure_name(rc.credential->kind)));
    return failed_answer(rc.credential->kind, rc.credential->detail);
  }
  // Shares its failure kind with the check below; the detail text tells the two apart.
  if (plan.edit_too_long) return failed_answer(ai::AiFailureKind::context_too_long, "edit_too_long");
  if (!plan_fits(plan, rc.context_window)) return failed_answer(ai::AiFailureKind::context_too_long, std::nullopt);
  if (plan.requests.empty()) return AiTaskAnswer{};

  AiTaskAnswer out;
  // Stays none while the loop runs normally. Once a cancel or a stop sets it, the later steps
  // leave it alone, so a cancelled run with failed requests is still reported as cancelled.
  std::optional<AiTaskState> state;
  std::vector<Read> reads;
  const auto n = static_cast<std::uint32_t>(plan.requests.size());
  std::uint32_t finished = 0;
  // A single request reports no progress. With three, the finished counts sent are 0, 1, 2 with
  // the key about to start, then 3 with no key if all were worked through.
  auto progress = [&](std::optional<std::string> id) {
    if (n >= 2 && rc.progress) rc.progress(ai::AiTaskProgress{rc.job, finished, n, std::move(id)});
  };
  for (const TaskRequest& request : plan.requests) {
    // Catches a cancel between requests; one that arrives during a call comes back as a cancelled
    // failure below. Either way the readings so far are still merged.
    if (ai::is_set(rc.cancel)) {
      state = AiTaskState::cancelled;
      break;
    }
    progress(request.key);
    ai::ModelResult answer = rc.call(request.prompt, rc.cancel);
    if (!answer) {
      const ai::AiFailure& f = answer.error();
      if (f.kind == ai::AiFailureKind::cancelled) {
        state = AiTaskState::cancelled;
        break;
      }
      // With one request its failure is the whole outcome, so it is returned directly and not
      // listed among failed items.
      if (n == 1) {
        ai::log_line(fmt::format("task {} failed: {}", kind_name(plan.kind), failure_name(f.kind)));
        return failed_answer(f.kind, f.detail);
      }
      // A stop failure ends the run, leaving the remaining requests unsent. Other failures are
      // noted for their key and the loop goes on.
      if (ai::is_stop_failure(f.kind)) {
        state = AiTaskState::stopped;
        out.failure = f.kind;
        out.detail = f.detail;
        break;
      }
      out.failed.push_back({request.key, f.kind});
      ++finished;
      continue;
    }
    out.input_tokens = ai::add_sat(out.input_tokens, answer->input_tokens);
    out.output_tokens = ai::add_sat(out.output_tokens, answer->output_tokens);
    out.cached_tokens = ai::add_sat(out.cached_tokens, answer->cached_tokens);
    auto read = read_answer(plan, request, view, answer->text, out.unreadable);
    if (!read) {
      if (n == 1) return failed_answer(ai::AiFailureKind::bad_response, std::nullopt);
      out.failed.push_back({request.key, ai::AiFailureKind::bad_response});
    } else {
      reads.push_back(std::move(*read));
    }
    ++finished;
  }
  progress(std::nullopt);

  // merge moves the values out but leaves the elements in place, so reads.empty() below still
  // tells whether anything was read.
  auto [result, any] = merge(plan.kind, reads);
  // Two of three requests read gives partial, even if they hold nothing to show; none read gives
  // failed, with the first failure's kind standing for all.
  if (!state && !out.failed.empty()) {
    if (reads.empty()) {
      state = AiTaskState::failed;
      out.failure = out.failed.front().failure;
    } else {
      state = AiTaskState::partial;
    }
  }
  if (!state) state = any ? AiTaskState::done : AiTaskState::empty;
  out.state = *state;
  out.result = std::move(result);
  ai::log_line(fmt::format("task {}: {}, {} failed, {} unreadable", kind_name(plan.kind),
                           camel_name(json::enum_text(out.state)), out.failed.size(), out.unreadable));
  return out;
}

}  // namespace zazuv::tasks
