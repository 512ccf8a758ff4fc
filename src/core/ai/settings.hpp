#pragma once
// ai.json: the AI settings of one installation (or one profile), its
// records, and how the file is read and written.
//
// The file never holds a secret: API keys and account tokens live in the
// key store (core/ai/keys.hpp). Reading is tolerant: damaged parts are
// repaired, a file that cannot be read at all is moved aside and the
// defaults are used. Every load, and every load-change-save, is made by
// the AI service under its settings lock (a load can itself write the file).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/record.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv {

// The kinds of project text a request may carry and a consent may cover.
enum class AiSend : std::uint8_t { scene_titles, scene_text, synopses, codex_entries, lore_entries };

constexpr auto json_enum(std::type_identity<AiSend>) {
  return json::enumeration<AiSend>("AiSend", "scene_titles", "scene_text", "synopses", "codex_entries",
                                   "lore_entries");
}

// One model of one provider.
struct AiModelRef {
  AiProviderId provider = AiProviderId::anthropic;
  std::string model;
  bool operator==(const AiModelRef&) const = default;
};

// A model the writer added by hand to a provider's list.
struct AiCustomModel {
  AiProviderId provider = AiProviderId::anthropic;
  std::string id;
  std::optional<std::uint32_t> context;  // tokens, when the writer gave one
  bool operator==(const AiCustomModel&) const = default;
};

// A custom endpoint as stored. `format` stays a word: an unknown word is
// kept (and makes the endpoint unusable) rather than dropping the entry.
struct AiEndpoint {
  std::string id;  // 8 lower-case hex digits, made when the endpoint is added
  std::string name;
  std::string base_url;
  std::string format;  // "openai_chat" or "anthropic_messages"
  json::ExtraKeys extra;
  bool operator==(const AiEndpoint&) const = default;
};

// The non-secret half of a ChatGPT sign-in.
struct ChatgptSaved {
  std::string client_id;
  std::optional<std::string> sub;
  std::optional<std::string> account;
  std::optional<bool> plan_usage;  // none: not learned yet
  bool operator==(const ChatgptSaved&) const = default;
};

struct AiOpenrouterPin {
  std::string model;
  std::string host;
  std::string label;
  bool operator==(const AiOpenrouterPin&) const = default;
};

// OpenRouter routing. Private routing is on unless the writer turned it off.
struct AiOpenrouterRoute {
  bool is_private = true;  // the key "private"
  std::optional<AiOpenrouterPin> pin;
  bool operator==(const AiOpenrouterRoute&) const = default;
};

// Per project id, per provider: what that provider may be sent.
using AiConsentSends = std::map<std::string, std::map<AiProviderId, std::vector<AiSend>>>;

inline constexpr std::string_view kDefaultOllamaEndpoint = "http://127.0.0.1:11434";

// The whole file; members in the order they are written.
struct AiFile {
  std::uint32_t v = 1;
  std::string host_id;  // exactly 32 characters of 0-9a-f
  std::optional<AiModelRef> model;
  std::string ollama_endpoint = std::string(kDefaultOllamaEndpoint);
  bool keep_fresh = false;
  std::vector<AiCustomModel> custom;
  // Per project id: the providers allowed to receive its text, each at most
  // once, in provider order.
  std::map<std::string, std::vector<AiProviderId>> consents;
  std::optional<ChatgptSaved> chatgpt;
  AiConsentSends consent_sends;            // written only when not empty
  std::optional<AiOpenrouterRoute> openrouter;  // written only when set
  std::vector<AiEndpoint> endpoints;       // written only when not empty
  json::ExtraKeys extra;                   // keys this version does not know
  bool operator==(const AiFile&) const = default;
};

constexpr auto json_record(std::type_identity<AiModelRef>) {
  return json::record<AiModelRef>("AiModelRef", json::field("provider", &AiModelRef::provider),
                                  json::field("model", &AiModelRef::model));
}

constexpr auto json_record(std::type_identity<AiCustomModel>) {
  return json::record<AiCustomModel>("AiCustomModel", json::field("provider", &AiCustomModel::provider),
                                     json::field("id", &AiCustomModel::id),
                                     json::field("context", &AiCustomModel::context).defaulted());
}

constexpr auto json_record(std::type_identity<AiEndpoint>) {
  return json::record_with_extra<AiEndpoint>(
      "AiEndpoint", json::extra_keys(&AiEndpoint::extra), json::field("id", &AiEndpoint::id),
      json::field("name", &AiEndpoint::name), json::field("base_url", &AiEndpoint::base_url),
      json::field("format", &AiEndpoint::format));
}

constexpr auto json_record(std::type_identity<ChatgptSaved>) {
  return json::record<ChatgptSaved>("ChatgptSaved", json::field("client_id", &ChatgptSaved::client_id),
                                    json::field("sub", &ChatgptSaved::sub).defaulted(),
                                    json::field("account", &ChatgptSaved::account).defaulted(),
                                    json::field("plan_usage", &ChatgptSaved::plan_usage).defaulted());
}

constexpr auto json_record(std::type_identity<AiOpenrouterPin>) {
  return json::record<AiOpenrouterPin>("AiOpenrouterPin", json::field("model", &AiOpenrouterPin::model),
                                       json::field("host", &AiOpenrouterPin::host),
                                       json::field("label", &AiOpenrouterPin::label));
}

constexpr auto json_record(std::type_identity<AiOpenrouterRoute>) {
  return json::record<AiOpenrouterRoute>("AiOpenrouterRoute",
                                         json::field("private", &AiOpenrouterRoute::is_private).defaulted(),
                                         json::field("pin", &AiOpenrouterRoute::pin));
}

}  // namespace zazuv

namespace zazuv::settings {

inline constexpr std::string_view kFileName = "ai.json";

// The settings of `dir`/ai.json (see the file comment). A missing file gives
// the defaults; a new host id is saved at once.
Result<AiFile> load(const FileAccess& files, const std::filesystem::path& dir);
// Creates `dir` and writes the record atomically, pretty-printed.
Result<void> save(const FileAccess& files, const std::filesystem::path& dir, const AiFile& file);

// The file's text exactly as save writes it.
std::string encode(const AiFile& file);
// What load makes of the file's text: the record, or none when the text is
// unreadable (the reader's message in `why`). Does not look at host_id.
std::optional<AiFile> decode(std::string_view text, std::string* why = nullptr);

std::string_view default_ollama_endpoint();
// Normalised to scheme "://" host [":" port], or Invalid
// "the endpoint must be http(s)://host[:port]".
Result<std::string> check_ollama_endpoint(std::string_view text);
// The host is 127.0.0.1, [::1], ::1 or localhost (any case).
bool is_local_url(std::string_view text);
// Do requests to the provider leave the machine?
bool is_cloud(AiProviderId provider, const AiFile& file);
// `n` bytes of the system's secure random source as 2n lower-case hex digits.
std::string random_hex(std::size_t n);
// The same bytes raw. A failing source ends the program.
std::string random_bytes(std::size_t n);
// Exactly 32 characters of 0-9a-f.
bool valid_host_id(std::string_view id);
// Where an unreadable file is set aside: "<name>.bad-<seconds>" beside it
// (then "-2", "-3", ...), a name that holds nothing yet, so an older copy
// set aside in the same second is never replaced.
Result<std::filesystem::path> aside_name(const FileAccess& files, const std::filesystem::path& file);

}  // namespace zazuv::settings
