/*
 * Gives the provider operations plain value types for their replies, each paired with a constexpr
 * description of its JSON form. The description binds keys to members, so a new member reaches the
 * reply only when it is added there too. An optional member is still written when it has no value
 * unless its field is marked omit_absent. The defaulted comparisons compare whole replies member
 * by member.
 */
#pragma once
// The replies of the provider operations: a provider's status, the consent
// of a project, the model test, signing out, and OpenRouter's hosts of a
// model.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/engine/model_list.hpp"
#include "core/ai/endpoints.hpp"
#include "core/ai/provider_id.hpp"
#include "core/ai/settings.hpp"

namespace zazuv {

// Seven keys always written; the last four only when they have a value.
struct AiProviderStatus {
  AiProviderId id = AiProviderId::anthropic;
  bool cloud = true;
  // For Ollama this is set without asking the server, and for a custom endpoint it means that one
  // is saved, not that it has answered.
  bool connected = false;
  std::optional<std::string> account;
  // Filled only for a connected chatgpt provider, like account.
  std::optional<bool> plan_usage;
  bool available = true;
  std::optional<std::string> endpoint;
  std::optional<std::string> name;
  // Absent when the saved format is not one the program knows; available is then false and there
  // is no request_url.
  std::optional<AiEndpointFormat> format;
  std::optional<bool> key_saved;
  std::optional<std::string> request_url;
  bool operator==(const AiProviderStatus&) const = default;
};

constexpr auto json_record(std::type_identity<AiProviderStatus>) {
  using S = AiProviderStatus;
  return json::record<S>("AiProviderStatus", json::field("id", &S::id), json::field("cloud", &S::cloud),
                         json::field("connected", &S::connected), json::field("account", &S::account),
                         json::field("plan_usage", &S::plan_usage), json::field("available", &S::available),
                         json::field("endpoint", &S::endpoint), json::field("name", &S::name).omit_absent(),
                         json::field("format", &S::format).omit_absent(),
                         json::field("key_saved", &S::key_saved).omit_absent(),
                         json::field("request_url", &S::request_url).omit_absent());
}

struct AiConsent {
  AiProviderId provider = AiProviderId::anthropic;
  // True only for a cloud provider that the project has not granted yet; a local one needs no
  // consent.
  bool needed = false;
  std::vector<AiProviderId> granted;
  bool operator==(const AiConsent&) const = default;
};

constexpr auto json_record(std::type_identity<AiConsent>) {
  return json::record<AiConsent>("AiConsent", json::field("provider", &AiConsent::provider),
                                 json::field("needed", &AiConsent::needed),
                                 json::field("granted", &AiConsent::granted));
}

// Tagged by "kind": "failed" or "ok".
struct AiTestResult {
  struct Failed {
    AiFailureKind failure = AiFailureKind::network;
    std::optional<std::string> detail;
    bool operator==(const Failed&) const = default;
  };
  struct Ok {
    std::string model;
    std::uint32_t ms = 0;
    bool operator==(const Ok&) const = default;
  };
  // Failed stands first, so a default-built result is a network failure and never a success.
  std::variant<Failed, Ok> value;
  bool operator==(const AiTestResult&) const = default;
};

constexpr auto json_record(std::type_identity<AiTestResult::Failed>) {
  using F = AiTestResult::Failed;
  return json::record<F>("AiTestResult::Failed", json::field("failure", &F::failure),
                         json::field("detail", &F::detail));
}
constexpr auto json_record(std::type_identity<AiTestResult::Ok>) {
  using O = AiTestResult::Ok;
  return json::record<O>("AiTestResult::Ok", json::field("model", &O::model), json::field("ms", &O::ms));
}
// The tags go by position in the variant: "failed" names the first alternative and "ok" the
// second, so reordering one list means reordering the other.
constexpr auto json_tagged(std::type_identity<AiTestResult>) {
  return json::tagged<AiTestResult>("AiTestResult", &AiTestResult::value, "failed", "ok");
}

// For chatgpt, revoked is false as well when there was no stored token to revoke; for the other
// providers it has no value, and its key is written all the same.
struct AiSignedOut {
  AiProviderStatus status;
  std::optional<bool> revoked;  // chatgpt only
  bool operator==(const AiSignedOut&) const = default;
};

constexpr auto json_record(std::type_identity<AiSignedOut>) {
  return json::record<AiSignedOut>("AiSignedOut", json::field("status", &AiSignedOut::status),
                                   json::field("revoked", &AiSignedOut::revoked));
}

struct AiOpenrouterHosts {
  std::vector<AiOpenrouterHost> hosts;
  // False when the separate ZDR list could not be read; the hosts are still given in that case.
  bool zdr_known = false;
  // When this has a value, hosts is empty and zdr_known keeps its default of false.
  std::optional<AiFailureKind> failure;
  bool operator==(const AiOpenrouterHosts&) const = default;
};

constexpr auto json_record(std::type_identity<AiOpenrouterHosts>) {
  using H = AiOpenrouterHosts;
  return json::record<H>("AiOpenrouterHosts", json::field("hosts", &H::hosts),
                         json::field("zdr_known", &H::zdr_known), json::field("failure", &H::failure));
}

// What the settings screen shows.
struct AiOverview {
  // One entry per provider, in the order of the AiProviderId values.
  std::vector<AiProviderStatus> providers;
  std::optional<AiModelRef> model;
  bool keep_fresh = false;
  std::vector<AiCustomModel> custom;
  AiOpenrouterRoute openrouter;
  bool operator==(const AiOverview&) const = default;
};

constexpr auto json_record(std::type_identity<AiOverview>) {
  using O = AiOverview;
  return json::record<O>("AiOverview", json::field("providers", &O::providers), json::field("model", &O::model),
                         json::field("keep_fresh", &O::keep_fresh), json::field("custom", &O::custom),
                         json::field("openrouter", &O::openrouter));
}

}  // namespace zazuv
