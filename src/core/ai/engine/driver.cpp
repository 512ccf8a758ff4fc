/*
 * Carries one model request through two nested loops. The outer loop takes the leanest-needed rung
 * from effective_steps and builds its body; the inner loop sends that body and may send it once
 * more after a pause the provider asked for. When a reply is refused, decide says what to drop,
 * the drop goes into a local RefusalMemory, and the outer loop recomputes its rung from that. The
 * shared refusal map is read under its mutex before the first attempt and written only once an
 * answer is complete.
 */
#include "core/ai/engine/driver.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "base/json/parse.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/engine/reasoning.hpp"
#include "core/ai/engine/request_body.hpp"
#include "core/ai/engine/stream.hpp"

namespace zazuv::engine {
namespace {

// Bounds how much of an error reply is read. If that read fails the body is empty and
// classification goes on with the status.
constexpr std::size_t kErrorBodyCap = 65'536;

// Folds ASCII letters only, so the bytes of UTF-8 text pass through unchanged and the locale has
// no say.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The endpoint and model are both in the key, so a refusal learned for a model on one Ollama
// server is not applied to the same model name on another.
std::pair<AiProviderId, std::string> refusal_key(const ModelTarget& target, const ModelPrompt& prompt) {
  return {target.provider, fmt::format("{}|{}", target.ollama_endpoint, prompt.model)};
}

// Decides which timings run_request uses. A custom target without a resolved endpoint counts as
// not local.
bool is_local(const ModelTarget& target) {
  return target.provider == AiProviderId::ollama || (target.provider == AiProviderId::custom && target.custom &&
                                                     target.custom->local);
}

enum class Refuse : std::uint8_t { nothing, extra_room, choice };

// What a leaner step may drop after this refusal.
Refuse decide(const ModelTarget& target, const RequestStep& step, long status, const AiFailure& failure,
              std::string_view body) {
  // Checked before the status, because dropping the extra output room may let the same prompt fit.
  // Once the room is gone, this failure matches no branch and the run ends.
  if (failure.kind == AiFailureKind::context_too_long && step.extra_room) return Refuse::extra_room;
  if (target.provider == AiProviderId::openrouter && failure.kind == AiFailureKind::no_route && step.choice &&
      lower(body).find("requested parameters") != std::string::npos)
    return Refuse::choice;
  if ((status == 400 || status == 422) && failure.kind == AiFailureKind::unsupported && (step.choice || step.extra_room)) {
    // These two providers can name the refused parameter, so only a named part that the step
    // really carries is dropped. "max_output_tokens" drops the room, "reasoning.effort" the
    // choice, and another name drops nothing.
    if (target.provider == AiProviderId::openai || target.provider == AiProviderId::chatgpt) {
      auto parsed = json::parse(body);
      const json::Value* err = parsed && parsed->is_object() ? parsed->find("error") : nullptr;
      const json::Value* param = err && err->is_object() ? err->find("param") : nullptr;
      if (param && param->is_string()) {
        const auto& p = param->as_string();
        if (p.starts_with("max_output")) return step.extra_room ? Refuse::extra_room : Refuse::nothing;
        if (p.starts_with("reasoning")) return step.choice ? Refuse::choice : Refuse::nothing;
        return Refuse::nothing;
      }
      // A chatgpt reply may have no `error` member and only a `detail` text, which is then
      // searched for the word "reasoning".
      if (target.provider == AiProviderId::chatgpt && step.choice && parsed && parsed->is_object() && !err) {
        const json::Value* detail = parsed->find("detail");
        if (detail && detail->is_string() && lower(detail->as_string()).find("reasoning") != std::string::npos)
          return Refuse::choice;
      }
      return Refuse::nothing;
    }
    // Nothing names the culprit here, so the reasoning choice goes first and the room only on a
    // later refusal.
    return step.choice ? Refuse::choice : Refuse::extra_room;
  }
  return Refuse::nothing;
}

// The view points into `f` or `fallback`, so it must not outlive them.
std::string_view detail_or(const AiFailure& f, std::string_view fallback) {
  return f.detail ? std::string_view(*f.detail) : fallback;
}

}  // namespace

// The enum value is the index, so the table must keep the order of AiProviderId.
std::string_view provider_name(AiProviderId provider) {
  static constexpr std::array<std::string_view, 7> kNames = {"Anthropic", "Openai", "Gemini", "Openrouter",
                                                             "Chatgpt",   "Ollama", "Custom"};
  return kNames[static_cast<std::size_t>(provider)];
}

// Gives three rungs with a reasoning choice and two without, richest first. It is never empty,
// which run_request needs when it takes the front.
std::vector<RequestStep> ladder(const ModelTarget& target, const ModelPrompt& prompt) {
  std::vector<RequestStep> out;
  auto choice = reasoning::choice_for(target.provider, prompt.model, target.caps, prompt.think);
  if (choice) out.push_back({choice, true});
  out.push_back({std::nullopt, true});
  out.push_back({std::nullopt, false});
  return out;
}

// Strips refused parts from each rung and keeps the first of equal results. If the memory holds
// only no_extra_room, the rungs (choice, room), (none, room), (none, no room) become (choice, no
// room), (none, no room).
std::vector<RequestStep> effective_steps(const std::vector<RequestStep>& rungs, const RefusalMemory& memory) {
  std::vector<RequestStep> out;
  for (auto step : rungs) {
    if (step.choice && std::ranges::find(memory.refused, *step.choice) != memory.refused.end()) step.choice.reset();
    if (memory.no_extra_room) step.extra_room = false;
    if (std::ranges::find(out, step) == out.end()) out.push_back(std::move(step));
  }
  return out;
}

AiExpected<ModelAnswer> run_request(const ModelTarget& target, const ModelPrompt& prompt, const CancelFlag& cancel) {
  // 1. The credential.
  auto credential = target.credential ? target.credential() : AiExpected<std::string>(std::string());
  // Must come before the reply is read, since the whole-reply branch dereferences target.custom
  // unchecked.
  if (target.provider == AiProviderId::custom && !target.custom) {
    if (credential) return std::unexpected(ai_failure(AiFailureKind::no_credentials));
    return std::unexpected(ai_failure(credential.error().kind));
  }
  if (!credential) return std::unexpected(credential.error());

  // 2. The ladder and what was learned before.
  auto rungs = ladder(target, prompt);
  auto key = refusal_key(target, prompt);
  RefusalMemory memory;
  // Copied out so that the lock is not held during network traffic. Without a shared store, the
  // memory lasts for this run only.
  if (target.refusals) {
    std::lock_guard lock(target.refusals->mutex);
    if (auto it = target.refusals->map.find(key); it != target.refusals->map.end()) memory = it->second;
  }
  const RefusalMemory loaded = memory;
  const AiTimings& t = target.transport->timings;
  bool local = is_local(target);
  auto first_byte = local ? t.local_wait : t.first_byte;
  auto idle = local ? t.local_wait : t.cloud_idle;
  auto total = local ? t.local_total : t.cloud_total;
  auto name = provider_name(target.provider);

  // Ends because another pass is taken only when the memory has grown and the front rung has
  // changed.
  for (;;) {
    // 3. One attempt on the first effective step.
    RequestStep step = effective_steps(rungs, memory).front();
    AiRequest request = build_request(target, prompt, *credential, step);
    // Reset for each rung, so a leaner request gets a pause of its own.
    bool waited = false;
    for (;;) {
      // 4. Send and wait for the head.
      auto stream = http::send_request_with(*target.transport, request, first_byte, total, idle);
      if (auto head = http::await_head(stream, cancel); !head) return std::unexpected(head.error());
      long status = stream.status();
      if (status >= 200 && status <= 299) {
        // 6. The answer.
        StreamState state;
        auto type = http::header(stream, "content-type");
        // A custom endpoint may ignore streaming and send one JSON document. The search also
        // accepts values such as "application/json; charset=utf-8".
        if (target.provider == AiProviderId::custom && type &&
            lower(*type).find("application/json") != std::string::npos) {
          auto body = http::read_body_capped(stream, cancel, kTextCap);
          if (!body) return std::unexpected(body.error());
          auto value = json::parse(*body);
          if (!value) return std::unexpected(ai_failure(AiFailureKind::bad_response, "not JSON"));
          if (auto r = read_whole_reply(target.custom->format, state, *value); !r) return std::unexpected(r.error());
        } else {
          auto format = stream_format(target.provider, target.custom ? target.custom->format : AiEndpointFormat::openai_chat);
          if (auto r = read_stream(stream, cancel, format, state); !r) return std::unexpected(r.error());
          // For these two providers a finish reason is enough; the others must reach the done
          // state, or a cut stream would pass as a full answer.
          bool finish_ok = (target.provider == AiProviderId::openrouter || target.provider == AiProviderId::custom) &&
                           state.finish != StreamState::Finish::none;
          if (!state.done && !finish_ok)
            return std::unexpected(ai_failure(AiFailureKind::bad_response, "the stream ended early"));
        }
        auto answer = finish_answer(state, target.provider);
        if (!answer) return std::unexpected(answer.error());
        // Stored only after a finished answer, so refusals met in a failed run are not kept.
        if (memory != loaded && target.refusals) {
          std::lock_guard lock(target.refusals->mutex);
          target.refusals->map[key] = memory;
        }
        return answer;
      }
      // 5. A refused or failed reply.
      std::string body = http::read_body_capped(stream, cancel, kErrorBodyCap).value_or(std::string());
      AiFailure failure = http::classify_error(target.provider, status, body);
      http::log_line(fmt::format("{} answered {}", name, failure.detail.value_or("")));
      Refuse refuse = decide(target, step, status, failure, body);
      if (refuse != Refuse::nothing) {
        RefusalMemory next = memory;
        bool room = refuse == Refuse::extra_room || (refuse == Refuse::choice && !step.choice);
        bool first_room = room && !next.no_extra_room;
        if (room) next.no_extra_room = true;
        else next.refused.push_back(*step.choice);
        // Sending an identical step again would only meet the same refusal, so the failure is
        // returned instead.
        if (next == memory || effective_steps(rungs, next).front() == step) return std::unexpected(failure);
        memory = std::move(next);
        http::log_line(fmt::format("{}: without its {} after {}", name, first_room ? "extra room" : "reasoning field",
                                   detail_or(failure, "a refusal")));
        break;  // the next attempt, on a leaner step
      }
      auto wait = http::retry_after_secs(status, http::header(stream, "retry-after"), body);
      // The limit is cut to whole seconds: a retry_max of 2500 ms allows a wait of 2 but not 3.
      if (!wait || waited || *wait > static_cast<std::uint64_t>(t.retry_max.count()) / 1000)
        return std::unexpected(failure);
      waited = true;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(*wait);
      // Sleeps in slices so that a cancel is noticed within about one slice. If the deadline
      // passes between the two clock reads, the negative sleep returns at once.
      while (std::chrono::steady_clock::now() < until) {
        if (cancel.is_set()) return std::unexpected(ai_failure(AiFailureKind::cancelled));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(left, t.slice));
      }
      // Catches a cancel during the last slice, and one before a zero-second wait, where the loop
      // body never runs.
      if (cancel.is_set()) return std::unexpected(ai_failure(AiFailureKind::cancelled));
    }
  }
}

}  // namespace zazuv::engine
