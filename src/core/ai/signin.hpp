#pragma once
// Browser sign-in: the entry that ai_signin reaches, and the OpenRouter
// flow (the browser hands the program a one-time code, exchanged with the
// PKCE verifier for an API key that is stored as if the user had typed it).
// The ChatGPT account flow is in core/ai/signin_chatgpt.hpp.
//
// Everything blocks for as long as the user takes in the browser (at most
// the sign-in wait): call it from blocking work.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/service/ai_payloads.hpp"
#include "core/ai/service/ai_service.hpp"
#include "core/ai/signin_oauth.hpp"

namespace zazuv {

// The reply of ai_signin, tagged by "kind".
struct AiSigninResult {
  struct Failed {
    AiFailureKind failure = AiFailureKind::network;
    std::optional<std::string> detail;
    bool operator==(const Failed&) const = default;
  };
  struct Ok {
    AiProviderStatus status;
    bool operator==(const Ok&) const = default;
  };
  std::variant<Failed, Ok> value;
  bool operator==(const AiSigninResult&) const = default;
};

constexpr auto json_record(std::type_identity<AiSigninResult::Failed>) {
  using F = AiSigninResult::Failed;
  return json::record<F>("AiSigninResult::Failed", json::field("failure", &F::failure),
                         json::field("detail", &F::detail));
}
constexpr auto json_record(std::type_identity<AiSigninResult::Ok>) {
  using O = AiSigninResult::Ok;
  return json::record<O>("AiSigninResult::Ok", json::field("status", &O::status));
}
constexpr auto json_tagged(std::type_identity<AiSigninResult>) {
  return json::tagged<AiSigninResult>("AiSigninResult", &AiSigninResult::value, "failed", "ok");
}

}  // namespace zazuv

namespace zazuv::signin {

// The wait's end as the failure the flows give.
AiFailure wait_failure(oauth::WaitEnd end);
// Waits for the browser's redirect with the service's sign-in wait and
// poll slice, watching `cancel`.
AiExpected<oauth::CallbackPairs> wait_for_redirect(const AiService& service, const oauth::LoopbackListener& listener,
                                                   const CancelFlag& cancel, oauth::StateRule rule,
                                                   std::string_view state);

}  // namespace zazuv::signin

namespace zazuv::openrouter_auth {

// The key the OpenRouter sign-in obtained, stored through service::set_key;
// its status, or the failure.
AiExpected<AiProviderStatus> sign_in(AiService& service, const CancelFlag& cancel);

}  // namespace zazuv::openrouter_auth

namespace zazuv::service {

// The core of ai_signin: registers the job (its cancel flag), runs the
// provider's flow and unregisters the job, whatever the outcome. A provider
// without a browser sign-in is Invalid "{} has no browser sign-in".
Result<AiSigninResult> sign_in(AiService& service, AiProviderId provider, std::uint32_t job);

}  // namespace zazuv::service
