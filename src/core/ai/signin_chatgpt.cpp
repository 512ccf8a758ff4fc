/*
 * Signs in to a ChatGPT account with an OAuth code flow, checks the id token and keeps the session
 * usable. sign_in puts the refresh token in the key store, the access token in a memory cache and
 * the account facts in the settings file. refresh_session answers from the cache or trades the
 * refresh token for a new access token; sign_out clears all of this but the client id.
 * chatgpt_access_mutex guards the cache, chatgpt_refresh_lock admits one refresh at a time, and
 * settings_lock covers each load, change and save of the record.
 */
#include "core/ai/signin_chatgpt.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/keys.hpp"
#include "core/ai/signin.hpp"
#include "core/ai/signin_oauth.hpp"

namespace zazuv::chatgpt {
namespace {

using K = AiFailureKind;
using Clock = std::chrono::system_clock;      // token claims: seconds since 1970
using Monotonic = std::chrono::steady_clock;  // how long a cached token lives

// Codes that mean the stored refresh token is of no more use. refresh_session signs the account
// out on these and keeps the session on other errors.
constexpr std::array<std::string_view, 6> kSignedOutCodes = {
    "invalid_grant",  "invalid_refresh_token",     "token_expired",
    "refresh_token_expired", "refresh_token_invalidated", "refresh_token_reused"};

bool success(long status) { return status >= 200 && status <= 299; }

std::optional<json::Value> parse_object(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// A non-negative whole number of seconds, or none.
std::optional<std::uint64_t> whole_seconds(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  // A quoted number such as "3600" is refused just like a missing key.
  if (!v || !v->is_number() || v->as_number().kind() != json::Number::Kind::UInt) return std::nullopt;
  return v->as_number().as_uint();
}

// Caches the token with its end on the steady clock: an expires_in of 3600 gives now plus an hour,
// and a missing or unusable one gives kDefaultLifetime.
void set_access(AiService& service, std::string token, const json::Value& reply) {
  const auto life = whole_seconds(reply, "expires_in");
  const auto expires = Monotonic::now() + (life ? std::chrono::seconds(*life) : kDefaultLifetime);
  std::lock_guard lock(service.chatgpt_access_mutex);
  service.chatgpt_access = ChatgptAccess{std::move(token), expires};
}

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

// Names the key-store entry of the refresh token. There is one per client id, so writing, reading
// and removing must all use the same id.
std::string credential_key(std::string_view client_id) { return fmt::format("chatgpt:{}", client_id); }

// A settings file that can't be loaded looks the same to callers as one with no account.
std::optional<ChatgptSaved> load_saved(AiService& service) {
  auto file = service::load_settings(service);
  if (!file) return std::nullopt;
  return file->chatgpt;
}

std::optional<std::string> cached_token(AiService& service) {
  std::lock_guard lock(service.chatgpt_access_mutex);
  // A token within kRefreshMargin of its end counts as missing, so a caller isn't handed one that
  // is about to lapse.
  if (service.chatgpt_access && service.chatgpt_access->expires > Monotonic::now() + kRefreshMargin)
    return service.chatgpt_access->token;
  return std::nullopt;
}

// Missing and non-string values both come back as an empty string, so callers test for empty to
// catch either.
std::string json_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Undoes base64url, then parses the JSON. Any JSON value is accepted here; the caller checks that
// it is an object.
std::optional<json::Value> decode_jwt_part(std::string_view part) {
  auto bytes = oauth::b64url_decode(part);
  if (!bytes) return std::nullopt;
  auto v = json::parse(*bytes);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Picks the RSA key whose id equals kid, or the first RSA key listed when there is no kid. The
// result points into key_set, which must outlive it. Keys of another type are skipped even if
// their id matches.
const json::Value* find_jwk(const json::Value& key_set, const std::optional<std::string>& kid) {
  const json::Value* keys = key_set.is_object() ? key_set.find("keys") : nullptr;
  if (!keys || !keys->is_array()) return nullptr;
  for (const auto& k : keys->as_array()) {
    if (!k.is_object() || json_text(k, "kty") != "RSA") continue;
    if (kid) {
      const json::Value* id = k.find("kid");
      if (!id || !id->is_string() || id->as_string() != *kid) continue;
    }
    return &k;
  }
  return nullptr;
}

bool scope_grants_plan(std::string_view scope) {
  while (!scope.empty()) {
    // Scope words may be split by a space or a plus. For "openid+x" cut is 6, "openid" is compared
    // and seven characters go, leaving "x", which is compared whole because cut is then npos. Only
    // entire words match, so a longer word that contains kPlanScope doesn't count.
    const auto cut = scope.find_first_of(" +");
    if (scope.substr(0, cut) == kPlanScope) return true;
    if (cut == std::string_view::npos) break;
    scope.remove_prefix(cut + 1);
  }
  return false;
}

// Reads the code from "error" itself if that is a string, else from inside it, else from the whole
// body. A body that isn't an object or has no "error" gives an empty string, which the callers
// treat as an unknown code.
std::string error_code(std::string_view body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return {};
  const json::Value* error = v->find("error");
  if (!error) return {};
  if (error->is_string()) return error->as_string();
  if (auto code = http::error_code(*error)) return *code;
  return http::error_code(*v).value_or(std::string());
}

AiFailure id_token_failure(std::string_view word) { return ai_failure(K::bad_response, fmt::format("id token: {}", word)); }

// Storage trouble is reported as unavailable whatever its cause; only the short word tells causes
// apart, and the error's own text is not passed on.
AiFailure storage_failure(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Invalid: return ai_failure(K::unavailable, "invalid");
    case CoreError::Kind::Busy: return ai_failure(K::unavailable, "busy");
    case CoreError::Kind::Io: return ai_failure(K::unavailable, "io");
    default: return ai_failure(K::unavailable, "error");
  }
}

// Builds a public key from the big-endian modulus and exponent, then checks an RS256 signature
// (PKCS #1 v1.5 padding, the default for RSA keys here). A failure in any OpenSSL step also gives
// false, so the caller can't tell a bad key from a bad signature.
bool rsa_sha256_verify(std::string_view n, std::string_view e, std::string_view data, std::string_view signature) {
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e))
    params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* raw = nullptr;
  if (params) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &raw, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
  }
  // Freed only now because the builder refers to both numbers until OSSL_PARAM_BLD_to_param has
  // run, and EVP_PKEY_fromdata reads params. These calls accept null, so failures above pass
  // through here as well.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  if (!key) return false;
  const int bits = EVP_PKEY_get_bits(key.get());
  // A 1024-bit key is refused even if its signature would match. The upper bound keeps a huge
  // modulus from making the check slow.
  if (bits < 2048 || bits > 8192) return false;
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // The call gives 1 for a match, 0 for a mismatch and possibly a negative value for an error, so
  // it is compared with 1 and not used as a truth value.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Posts a form to the sign-in host. An HTTP error status is returned as an ordinary reply, because
// callers need the body's error code; only a request that failed to complete is an error here.
// Callers must check the status themselves.
AiExpected<AuthReply> auth_request(AiService& service, std::string_view path, const AiRequest::Form& form,
                                   const CancelFlag& cancel) {
  AiRequest request;
  request.url = service.transport->endpoints.signin + std::string(path);
  request.method = AiRequest::Method::post;
  request.body = form;
  auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.cloud_total);
  if (auto head = http::await_head(stream, cancel); !head) return std::unexpected(head.error());
  auto body = http::read_body_capped(stream, cancel, kReplyCap);
  if (!body) return std::unexpected(body.error());
  return AuthReply{stream.status(), std::move(*body)};
}

// Returns the claims once shape, algorithm, signature and claims have passed, in that order. The
// claims are decoded early but compared only after the signature check, so issuer, audience,
// expiry and nonce are judged on signed data. The failure's detail names the step that refused.
AiExpected<json::Value> verify_id_token(AiService& service, std::string_view token, const IdTokenExpect& expect,
                                        const CancelFlag& cancel) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  // Splits at the dots into exactly three parts. A fourth part, even an empty one after a trailing
  // dot, is refused before it could be written past the array; "a.b" leaves the loop with a count
  // of 2 and fails below.
  for (std::string_view rest = token;;) {
    const auto dot = rest.find('.');
    if (count == 3) return std::unexpected(id_token_failure("shape"));
    parts[count++] = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (count != 3) return std::unexpected(id_token_failure("shape"));
  auto header = decode_jwt_part(parts[0]);
  if (!header || !header->is_object()) return std::unexpected(id_token_failure("header"));
  auto claims = decode_jwt_part(parts[1]);
  if (!claims || !claims->is_object()) return std::unexpected(id_token_failure("claims"));
  auto signature = oauth::b64url_decode(parts[2]);
  if (!signature) return std::unexpected(id_token_failure("signature"));
  // No other algorithm is accepted, "none" included, since the check below is RSA with SHA-256
  // whatever the header says. Testing it before the fetch saves a request for a token that can't
  // pass.
  if (json_text(*header, "alg") != "RS256") return std::unexpected(id_token_failure("alg"));

  AiRequest request;
  request.url = service.transport->endpoints.signin + "/.well-known/jwks.json";
  auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.cloud_total);
  if (auto head = http::await_head(stream, cancel); !head) return std::unexpected(head.error());
  auto body = http::read_body_capped(stream, cancel, kReplyCap);
  if (!body) return std::unexpected(body.error());
  auto key_set = parse_object(*body);
  if (!success(stream.status()) || !key_set) return std::unexpected(id_token_failure("jwks"));

  std::optional<std::string> kid;
  // A kid that isn't a string counts as absent, so find_jwk then takes the first RSA key.
  if (const json::Value* k = header->find("kid"); k && k->is_string()) kid = k->as_string();
  const json::Value* jwk = find_jwk(*key_set, kid);
  if (!jwk) return std::unexpected(id_token_failure("no key"));
  const json::Value* n_text = jwk->find("n");
  const json::Value* e_text = jwk->find("e");
  std::optional<std::string> n, e;
  if (n_text && n_text->is_string()) n = oauth::b64url_decode(n_text->as_string());
  if (e_text && e_text->is_string()) e = oauth::b64url_decode(e_text->as_string());
  if (!n || !e || n->empty() || e->empty()) return std::unexpected(id_token_failure("key"));
  // The signature covers the encoded text as it was sent. Encoding the parsed JSON again could
  // change the bytes, so the original parts are joined.
  const std::string signed_part = fmt::format("{}.{}", parts[0], parts[1]);
  if (!rsa_sha256_verify(*n, *e, signed_part, *signature)) return std::unexpected(id_token_failure("signature"));

  if (json_text(*claims, "iss") != expect.issuer) return std::unexpected(id_token_failure("iss"));
  const json::Value* aud = claims->find("aud");
  // The audience may be a single string or an array; in an array one match is enough.
  bool aud_ok = aud && aud->is_string() && aud->as_string() == expect.client_id;
  if (aud && aud->is_array())
    for (const auto& a : aud->as_array()) aud_ok = aud_ok || (a.is_string() && a.as_string() == expect.client_id);
  if (!aud_ok) return std::unexpected(id_token_failure("aud"));
  const auto exp = whole_seconds(*claims, "exp");
  // There is no leeway: with now_secs at 1000, an exp of 1000 is expired and 1001 passes. A value
  // too large for int64 turns negative in the cast and is refused too.
  if (!exp || static_cast<std::int64_t>(*exp) <= expect.now_secs) return std::unexpected(id_token_failure("expired"));
  // The nonce was made for this one sign-in, so a token issued for an earlier one doesn't match.
  if (json_text(*claims, "nonce") != expect.nonce) return std::unexpected(id_token_failure("nonce"));
  return std::move(*claims);
}

// A first sign-in sends a placeholder client id and expects the real one in the redirect; later
// ones send the saved id. Nothing is stored until the id token has passed, so a failure before
// that leaves an earlier session as it was.
AiExpected<AiProviderStatus> sign_in(AiService& service, const CancelFlag& cancel) {
  if (!service.chatgpt_available) return std::unexpected(ai_failure(K::not_available_yet));
  auto file = service::load_settings(service);
  if (!file) return std::unexpected(storage_failure(file.error()));
  std::optional<ChatgptSaved> saved = file->chatgpt;
  // A record with an empty client id is treated as none, which starts a new registration.
  if (saved && saved->client_id.empty()) saved.reset();
  // Consent is prompted for again only when an account is signed in and its plan usage was
  // recorded as false. An unset plan_usage is not equal to false and doesn't prompt.
  const bool ask_consent = saved && saved->sub && saved->plan_usage == false;

  auto listener = oauth::bind_loopback(false);
  if (!listener) return std::unexpected(ai_failure(K::network, "no loopback port"));
  // The token request below must repeat this exact string, as OAuth compares the two.
  const std::string redirect = fmt::format("http://127.0.0.1:{}/auth/callback", listener->port());
  const std::string state = oauth::random_token();
  const std::string nonce = oauth::random_token();
  const oauth::PkcePair pkce = oauth::pkce_pair();
  const std::string resource = service.transport->endpoints.openai + "/v1";

  oauth::CallbackPairs query{{"response_type", "code"},
                             {"client_id", saved ? saved->client_id : std::string(kPlaceholderClientId)}};
  if (!saved) query.emplace_back("agent_name_hint", "Zazuv");
  query.insert(query.end(), {{"ext_agent_host_id", file->host_id},
                             {"redirect_uri", redirect},
                             {"scope", std::string(kScope)},
                             {"resource", resource},
                             {"state", state},
                             {"nonce", nonce},
                             {"code_challenge", pkce.challenge},
                             {"code_challenge_method", "S256"}});
  if (ask_consent) query.emplace_back("prompt", "consent");
  const std::string& base = service.transport->endpoints.signin;
  if (!service.browser ||
      !service.browser->open(fmt::format("{}/api/accounts/authorize?{}", base, oauth::join_query(query))))
    return std::unexpected(ai_failure(K::unavailable, "no browser"));

  auto pairs = signin::wait_for_redirect(service, *listener, cancel, oauth::StateRule::required, state);
  if (!pairs) return std::unexpected(pairs.error());
  // Looked at before client_id and code, since a refused sign-in need not carry either.
  if (auto error = oauth::query_value(*pairs, "error")) {
    if (*error == "access_denied") return std::unexpected(ai_failure(K::denied));
    return std::unexpected(ai_failure(K::bad_response, *error));
  }
  std::string client_id;
  if (auto given = oauth::query_value(*pairs, "client_id")) {
    // The key-store entry is named after the client id, so accepting another one would leave the
    // saved id's refresh token behind.
    if (saved && saved->client_id != *given) return std::unexpected(ai_failure(K::bad_response, "another client id"));
    client_id = *given;
  } else if (saved) {
    client_id = saved->client_id;
  } else {
    return std::unexpected(ai_failure(K::bad_response, "registration incomplete"));
  }
  const auto code = oauth::query_value(*pairs, "code");
  if (!code) return std::unexpected(ai_failure(K::bad_response, "no code"));

  auto reply = auth_request(service, "/api/accounts/oauth/token",
                            {{"grant_type", "authorization_code"},
                             {"client_id", client_id},
                             {"code", *code},
                             {"code_verifier", pkce.verifier},
                             {"redirect_uri", redirect},
                             {"resource", resource}},
                            cancel);
  if (!reply) return std::unexpected(reply.error());
  if (!success(reply->status)) {
    const std::string code_word = error_code(reply->body);
    http::log_line(fmt::format("chatgpt code exchange answered {} {}", reply->status, code_word));
    return std::unexpected(ai_failure(K::auth_failed, fmt::format("HTTP {} {}", reply->status, code_word)));
  }
  auto tokens = parse_object(reply->body);
  if (!tokens) return std::unexpected(ai_failure(K::bad_response, "token answer"));
  std::string access = json_text(*tokens, "access_token");
  const std::string refresh = json_text(*tokens, "refresh_token");
  const std::string id_token = json_text(*tokens, "id_token");
  if (access.empty() || refresh.empty() || id_token.empty())
    return std::unexpected(ai_failure(K::bad_response, "tokens missing"));

  auto claims = verify_id_token(service, id_token,
                                {service.transport->endpoints.issuer, client_id, nonce, now_secs()}, cancel);
  if (!claims) return std::unexpected(claims.error());
  const std::string sub = json_text(*claims, "sub");
  if (sub.empty()) return std::unexpected(ai_failure(K::bad_response, "no sub"));
  const json::Value* email = claims->find("email");
  // Without an email claim, the subject id serves as the account's name.
  const std::string account = email && email->is_string() ? email->as_string() : sub;
  std::string scope = json_text(*tokens, "scope");
  // OAuth lets a token reply omit the scope when it is what was asked for, so the redirect's scope
  // is the fallback. With neither, plan usage is off.
  if (!tokens->find("scope") || !tokens->find("scope")->is_string())
    scope = oauth::query_value(*pairs, "scope").value_or(std::string());
  const bool plan_usage = scope_grants_plan(scope);

  // The refresh token is written first. If that fails, neither the cache nor the settings file has
  // been touched, so they don't describe a session that can't be renewed.
  if (auto stored = service.keys->write(credential_key(client_id), refresh); !stored)
    return std::unexpected(storage_failure(stored.error()));
  set_access(service, std::move(access), *tokens);
  if (auto saved_now = settings::store_chatgpt_saved(service, ChatgptSaved{client_id, sub, account, plan_usage});
      !saved_now)
    return std::unexpected(storage_failure(saved_now.error()));
  // What is cached for the provider may belong to the account used before.
  service::forget_provider_caches(service, AiProviderId::chatgpt);
  http::log_line(fmt::format("chatgpt signed in, plan usage {}", plan_usage ? "true" : "false"));
  auto status = service::provider_status(service, AiProviderId::chatgpt);
  if (!status) return std::unexpected(storage_failure(status.error()));
  return std::move(*status);
}

// Returns a usable access token, asking the server only when the cached one is missing or near its
// end. With plan_usage_required the saved flag is tested before the cache, and the scope of a
// fresh reply is tested again.
AiExpected<std::string> refresh_session(AiService& service, bool plan_usage_required) {
  if (!service.chatgpt_available) return std::unexpected(ai_failure(K::not_available_yet));
  auto saved = load_saved(service);
  if (!saved || !saved->sub) return std::unexpected(ai_failure(K::no_credentials));
  // An unset plan_usage fails here just as false does.
  if (plan_usage_required && saved->plan_usage != true) return std::unexpected(ai_failure(K::plan_usage_disabled));
  if (auto token = cached_token(service)) return std::move(*token);

  std::lock_guard refreshing(service.chatgpt_refresh_lock);
  // Second look, now under the lock: a caller that waited finds the token the previous holder
  // fetched. Without it, each waiter would spend another refresh.
  if (auto token = cached_token(service)) return std::move(*token);
  const std::string entry = credential_key(saved->client_id);
  // Read under the lock, so a refresh token rotated by the previous holder is seen and not the one
  // it replaced.
  auto stored = service.keys->read(entry);
  if (!stored) return std::unexpected(storage_failure(stored.error()));
  // The outer result tells whether the key store could be read, the inner one whether the entry
  // exists.
  if (!*stored) return std::unexpected(ai_failure(K::no_credentials));

  // A refresh cannot be cancelled.
  CancelFlag never;
  auto reply = auth_request(service, "/api/accounts/oauth/token",
                            {{"grant_type", "refresh_token"}, {"client_id", saved->client_id}, {"refresh_token", **stored}},
                            never);
  if (!reply) return std::unexpected(reply.error());
  if (!success(reply->status)) {
    const std::string code = error_code(reply->body);
    http::log_line(fmt::format("chatgpt refresh answered {} {}", reply->status, code));
    // The code is matched before the status is judged, so these words end the session under any
    // error status. Other failures keep the refresh token for a later try: a 503 with an unlisted
    // code is only unavailable.
    for (auto word : kSignedOutCodes) {
      if (code == word) {
        // Runs with chatgpt_refresh_lock held, so sign_out must not take that lock.
        sign_out(service);
        return std::unexpected(ai_failure(K::signin_expired, code));
      }
    }
    if (reply->status >= 500 && reply->status <= 599)
      return std::unexpected(ai_failure(K::unavailable, fmt::format("HTTP {}", reply->status)));
    return std::unexpected(ai_failure(K::auth_failed, fmt::format("HTTP {} {}", reply->status, code)));
  }
  auto tokens = parse_object(reply->body);
  if (!tokens) return std::unexpected(ai_failure(K::bad_response, "token answer"));
  std::string access = json_text(*tokens, "access_token");
  if (access.empty()) return std::unexpected(ai_failure(K::bad_response, "no access token"));
  // A reply may bring a new refresh token, after which the old one may stop working, so it is
  // saved before anything is returned. A reply without one leaves the stored token in place.
  if (const std::string rotated = json_text(*tokens, "refresh_token"); !rotated.empty())
    if (auto w = service.keys->write(entry, rotated); !w) return std::unexpected(storage_failure(w.error()));
  // Without a scope in the reply, the saved plan usage stays as it was.
  if (const json::Value* scope = tokens->find("scope"); scope && scope->is_string()) {
    const bool plan = scope_grants_plan(scope->as_string());
    (void)settings::set_chatgpt_plan_usage(service, plan);
    // Leaves before set_access, so this token is not cached; a rotated refresh token has already
    // been saved.
    if (plan_usage_required && !plan) return std::unexpected(ai_failure(K::plan_usage_disabled));
  }
  // Copied because the next line moves access into the cache.
  std::string out = access;
  set_access(service, std::move(access), *tokens);
  http::log_line("chatgpt token refreshed");
  return out;
}

// The results of removing the key and changing the record are discarded, so a failure in one
// doesn't stop the others.
void sign_out(AiService& service) {
  {
    // Held for the reset only, not during the file and key-store work below.
    std::lock_guard lock(service.chatgpt_access_mutex);
    service.chatgpt_access.reset();
  }
  if (auto saved = load_saved(service)) (void)service.keys->remove(credential_key(saved->client_id));
  (void)settings::forget_chatgpt_account(service);
  service::forget_provider_caches(service, AiProviderId::chatgpt);
}

}  // namespace zazuv::chatgpt

namespace zazuv::settings {
namespace {

// Loads, changes and saves under one hold of settings_lock, so an edit by another holder can't be
// lost in between. When change returns false, the file is not written and the call still succeeds.
template <class Change>
Result<void> change_chatgpt(AiService& service, Change change) {
  std::lock_guard lock(service.settings_lock);
  auto file = TRY(load(*service.files, service.data_dir));
  if (!change(file)) return {};
  return save(*service.files, service.data_dir, file);
}

}  // namespace

// Replaces the whole ChatGPT record, whether or not there was one.
Result<void> store_chatgpt_saved(AiService& service, const ChatgptSaved& saved) {
  return change_chatgpt(service, [&](AiFile& f) {
    f.chatgpt = saved;
    return true;
  });
}

Result<void> set_chatgpt_plan_usage(AiService& service, bool plan_usage) {
  return change_chatgpt(service, [&](AiFile& f) {
    // With no saved record there is nothing to flag, and none is created.
    if (!f.chatgpt) return false;
    f.chatgpt->plan_usage = plan_usage;
    return true;
  });
}

Result<void> forget_chatgpt_account(AiService& service) {
  return change_chatgpt(service, [](AiFile& f) {
    if (!f.chatgpt) return false;
    // Clearing sub is what makes refresh_session report no credentials. client_id stays, so the
    // next sign-in reuses the registration.
    f.chatgpt->sub.reset();
    f.chatgpt->account.reset();
    f.chatgpt->plan_usage.reset();
    return true;
  });
}

}  // namespace zazuv::settings
