#pragma once
// The ChatGPT account: sign-in through the browser (an authorization-code
// exchange with PKCE, the client registered for this installation by the
// sign-in host), the check of the id token against the host's signing keys,
// the access token for each request with its refresh, and forgetting the
// account.
//
// Everything answers not_available_yet while the service's
// chatgpt_available flag is off, as the desktop program builds it.
//
// Locks: the refresh lock is held for a whole refresh (the only lock held
// across a request); inside it the access lock briefly, and the settings
// lock inside the ai.json updates below.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/service/ai_service.hpp"
#include "core/ai/settings.hpp"

namespace zazuv::chatgpt {

inline constexpr std::string_view kScope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kPlanScope = "chatgpt.tokens.use.direct";
// Asks the sign-in host to register a client for this installation.
inline constexpr std::string_view kPlaceholderClientId = "zazuv_desktop_client";
inline constexpr std::chrono::seconds kRefreshMargin{300};
inline constexpr std::chrono::seconds kDefaultLifetime{3600};
inline constexpr std::size_t kReplyCap = 1'048'576;

// The status and body of an answer from the sign-in host.
struct AuthReply {
  long status = 0;
  std::string body;
};

// POST of a form to the sign-in base followed by `path`.
AiExpected<AuthReply> auth_request(AiService& service, std::string_view path, const AiRequest::Form& form,
                                   const CancelFlag& cancel);

AiExpected<AiProviderStatus> sign_in(AiService& service, const CancelFlag& cancel);
// The access token for a request: the cached one while it has more than
// the refresh margin left, else a refreshed one.
AiExpected<std::string> refresh_session(AiService& service, bool plan_usage_required);
// Empties the cached token, deletes the refresh token and clears the
// account in ai.json (the client id stays). Outcomes are ignored.
void sign_out(AiService& service);

// ---- helpers --------------------------------------------------------------

// The key-store entry of the refresh token: "chatgpt:{client_id}".
std::string credential_key(std::string_view client_id);
// The saved section of ai.json; a load failure counts as none.
std::optional<ChatgptSaved> load_saved(AiService& service);
// The cached access token while it has more than the margin left.
std::optional<std::string> cached_token(AiService& service);
// A member of an object as text; empty when missing or not a text.
std::string json_text(const json::Value& object, std::string_view key);
// One dot-separated part of a JWT as JSON.
std::optional<json::Value> decode_jwt_part(std::string_view part);
// The first RSA key of the set whose kid matches (any RSA key without a kid).
const json::Value* find_jwk(const json::Value& key_set, const std::optional<std::string>& kid);
// The scope, split at blanks and "+", holds the plan-usage word.
bool scope_grants_plan(std::string_view scope);
// The error code of a refusal body, empty when none.
std::string error_code(std::string_view body);
// bad_response "id token: {word}".
AiFailure id_token_failure(std::string_view word);
// unavailable "invalid" / "busy" / "io" / "error" by the error's kind.
AiFailure storage_failure(const CoreError& error);

// What an id token must show, and the check itself (the key set is fetched
// from the sign-in host). Gives the token's claims.
struct IdTokenExpect {
  std::string issuer;
  std::string client_id;
  std::string nonce;
  std::int64_t now_secs = 0;
};
AiExpected<json::Value> verify_id_token(AiService& service, std::string_view token, const IdTokenExpect& expect,
                                        const CancelFlag& cancel);
// RSASSA-PKCS1-v1_5 with SHA-256 over `data` with the key (n, e) as
// big-endian bytes; moduli of 2,048 to 8,192 bits.
bool rsa_sha256_verify(std::string_view n, std::string_view e, std::string_view data, std::string_view signature);

}  // namespace zazuv::chatgpt

namespace zazuv::settings {

// ai.json updates under the service's settings lock.
Result<void> store_chatgpt_saved(AiService& service, const ChatgptSaved& saved);
Result<void> set_chatgpt_plan_usage(AiService& service, bool plan_usage);
Result<void> forget_chatgpt_account(AiService& service);

}  // namespace zazuv::settings
