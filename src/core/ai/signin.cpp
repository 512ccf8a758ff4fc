/*
 * Runs a browser sign-in as a cancellable job and holds the whole OpenRouter exchange.
 * service::sign_in picks the provider's flow and turns its failure into a Failed reply, while an
 * unsupported provider is an error of the call itself. The OpenRouter flow binds a loopback
 * listener, opens the browser, waits in wait_for_redirect (shared with the ChatGPT flow), then
 * trades the code for a key and stores it. The listener comes first because its port is part of
 * the callback address.
 */
#include "core/ai/signin.hpp"

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/settings.hpp"
#include "core/ai/signin_chatgpt.hpp"

namespace zazuv::signin {

using K = AiFailureKind;

// Every end other than a cancel is reported as a timeout.
AiFailure wait_failure(oauth::WaitEnd end) {
  return ai_failure(end == oauth::WaitEnd::cancelled ? K::cancelled : K::timeout);
}

AiExpected<oauth::CallbackPairs> wait_for_redirect(const AiService& service, const oauth::LoopbackListener& listener,
                                                   const CancelFlag& cancel, oauth::StateRule rule,
                                                   std::string_view state) {
  oauth::WaitLimits limits;
  // The deadline is on the steady clock, so changing the system time neither shortens nor
  // stretches the wait.
  limits.deadline = std::chrono::steady_clock::now() + service.transport->timings.signin_wait;
  limits.poll = service.transport->timings.slice;
  auto pairs = oauth::wait_for_callback(listener, limits, [&] { return cancel.is_set(); }, rule, state);
  if (!pairs) return std::unexpected(wait_failure(pairs.error()));
  return std::move(*pairs);
}

}  // namespace zazuv::signin

namespace zazuv::openrouter_auth {
namespace {

using K = AiFailureKind;
constexpr std::size_t kReplyCap = 65'536;

}  // namespace

AiExpected<AiProviderStatus> sign_in(AiService& service, const CancelFlag& cancel) {
  auto listener = oauth::bind_loopback(true);
  if (!listener) return std::unexpected(ai_failure(K::network, "no loopback port"));
  const std::string callback = fmt::format("http://localhost:{}/auth/callback", listener->port());
  const std::string state = oauth::random_token();
  // Only the challenge goes through the browser. The verifier stays here until the exchange, where
  // it proves that the same program began the flow.
  const oauth::PkcePair pkce = oauth::pkce_pair();
  const std::string query = oauth::join_query(
      {{"callback_url", callback}, {"code_challenge", pkce.challenge}, {"code_challenge_method", "S256"}, {"state", state}});
  const std::string& base = service.transport->endpoints.openrouter;
  if (!service.browser || !service.browser->open(fmt::format("{}/auth?{}", base, query)))
    return std::unexpected(ai_failure(K::unavailable, "no browser"));

  auto pairs = signin::wait_for_redirect(service, *listener, cancel, oauth::StateRule::if_present, state);
  if (!pairs) return std::unexpected(pairs.error());
  const auto code = oauth::query_value(*pairs, "code");
  // A redirect with no code, or an empty one, is taken as a refusal by the user.
  if (!code || code->empty()) return std::unexpected(ai_failure(K::denied));

  // Keys in sorted order, as every request body.
  json::Value body = json::Value::object();
  body.add("code", *code);
  body.add("code_challenge_method", "S256");
  body.add("code_verifier", pkce.verifier);
  AiRequest request;
  request.url = fmt::format("{}/api/v1/auth/keys", base);
  request.method = AiRequest::Method::post;
  request.body = std::move(body);
  auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.cloud_total);
  if (auto head = http::await_head(stream, cancel); !head) return std::unexpected(head.error());
  auto reply = http::read_body_capped(stream, cancel, kReplyCap);
  if (!reply) return std::unexpected(reply.error());
  const long status = stream.status();
  if (status < 200 || status > 299) {
    AiFailure f = http::classify_error(AiProviderId::openrouter, status, *reply);
    // During this exchange a 403 means the sign-in failed, whatever kind the classifier chose.
    if (status == 403) f.kind = K::auth_failed;
    return std::unexpected(std::move(f));
  }
  auto parsed = json::parse(*reply);
  // The pointer reaches into parsed, which must stay alive until set_key has been given the
  // string. Broken JSON, a non-object and a missing "key" all leave it null.
  const json::Value* key = parsed && parsed->is_object() ? parsed->find("key") : nullptr;
  if (!key || !key->is_string()) return std::unexpected(ai_failure(K::bad_response, "no key"));
  auto stored = service::set_key(service, AiProviderId::openrouter, key->as_string());
  if (!stored) return std::unexpected(ai_failure(K::bad_response, "unusable key"));
  return std::move(*stored);
}

}  // namespace zazuv::openrouter_auth

namespace zazuv::service {

Result<AiSigninResult> sign_in(AiService& service, AiProviderId provider, std::uint32_t job) {
  CancelFlag cancel = jobs::register_job(service.signin_jobs, job);
  // The guard has to exist before the switch, because the default case returns early and must
  // unregister the job too.
  jobs::JobGuard guard(service.signin_jobs, job, cancel);
  AiExpected<AiProviderStatus> done;
  switch (provider) {
    case AiProviderId::openrouter: done = openrouter_auth::sign_in(service, cancel); break;
    case AiProviderId::chatgpt: done = chatgpt::sign_in(service, cancel); break;
    default:
      return std::unexpected(
          CoreError::Invalid(fmt::format("{} has no browser sign-in", settings::provider_id(provider))));
  }
  if (!done) {
    // The log gets the failure's name only; the detail goes to the caller.
    http::log_line(fmt::format("sign-in to {} failed: {}", settings::provider_id(provider),
                               http::failure_name(done.error().kind)));
    return AiSigninResult{AiSigninResult::Failed{done.error().kind, done.error().detail}};
  }
  return AiSigninResult{AiSigninResult::Ok{std::move(*done)}};
}

}  // namespace zazuv::service
