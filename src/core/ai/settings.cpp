/*
 * Turns the text of ai.json into an AiFile and back, and keeps the file on disk usable. On the way
 * in, the text is parsed to a JSON tree, the tree is repaired in place, and the result is read
 * into Wire and moved into AiFile; on the way out, AiFile is copied into Wire and printed. Loading
 * can also write: it sets an unreadable file aside and stores a new host id. Nothing here takes a
 * lock, so callers must keep loads and saves of one folder from overlapping. The remaining
 * functions check endpoint addresses, decide whether a provider counts as remote, and make random
 * ids.
 */
#include "core/ai/settings.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/os_random.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/net/ascii.hpp"
#include "core/net/clip_url.hpp"

namespace zazuv::settings {
namespace {

// The file as it is read and written: the keys that are left out when
// empty are optional here, so the field table says how each is written.
struct Wire {
  std::uint32_t v = 1;
  std::string host_id;
  std::optional<AiModelRef> model;
  std::string ollama_endpoint = std::string(kDefaultOllamaEndpoint);
  bool keep_fresh = false;
  std::vector<AiCustomModel> custom;
  std::map<std::string, std::vector<AiProviderId>> consents;
  std::optional<ChatgptSaved> chatgpt;
  std::optional<AiConsentSends> consent_sends;
  std::optional<AiOpenrouterRoute> openrouter;
  std::optional<std::vector<AiEndpoint>> endpoints;
  // Carried through both conversions, so keys the field table does not name survive a
  // load-change-save.
  json::ExtraKeys extra;
};

constexpr auto json_record(std::type_identity<Wire>) {
  return json::record_with_extra<Wire>(
      "AiFile", json::extra_keys(&Wire::extra), json::field("v", &Wire::v).defaulted(),
      json::field("host_id", &Wire::host_id).defaulted(), json::field("model", &Wire::model),
      json::field("ollama_endpoint", &Wire::ollama_endpoint).defaulted(),
      json::field("keep_fresh", &Wire::keep_fresh).defaulted(),
      json::field("custom", &Wire::custom).defaulted(),
      json::field("consents", &Wire::consents).defaulted(), json::field("chatgpt", &Wire::chatgpt),
      json::field("consent_sends", &Wire::consent_sends).omit_absent(),
      json::field("openrouter", &Wire::openrouter).omit_absent(),
      json::field("endpoints", &Wire::endpoints).omit_absent());
}

// The initialiser is positional: its values must follow the member order of Wire. The two
// std::nullopt places stand for consent_sends and endpoints, which are filled below only when they
// hold something, so an empty one leaves no key in the file.
Wire to_wire(const AiFile& f) {
  Wire w{f.v,      f.host_id,    f.model,   f.ollama_endpoint, f.keep_fresh, f.custom,
         f.consents, f.chatgpt, std::nullopt, f.openrouter,   std::nullopt, f.extra};
  if (!f.consent_sends.empty()) w.consent_sends = f.consent_sends;
  if (!f.endpoints.empty()) w.endpoints = f.endpoints;
  return w;
}

// An absent consent_sends or endpoints becomes an empty container, the reverse of to_wire, so the
// rest of the program never has to tell absent from empty.
AiFile from_wire(Wire w) {
  AiFile f;
  f.v = w.v;
  f.host_id = std::move(w.host_id);
  f.model = std::move(w.model);
  f.ollama_endpoint = std::move(w.ollama_endpoint);
  f.keep_fresh = w.keep_fresh;
  f.custom = std::move(w.custom);
  f.consents = std::move(w.consents);
  f.chatgpt = std::move(w.chatgpt);
  if (w.consent_sends) f.consent_sends = std::move(*w.consent_sends);
  f.openrouter = std::move(w.openrouter);
  if (w.endpoints) f.endpoints = std::move(*w.endpoints);
  f.extra = std::move(w.extra);
  return f;
}

template <class T>
bool reads_as(const json::Value& v) {
  return json::read<T>(v).has_value();
}

// The value must already be an array; callers check the type, replace the value or remove the key
// first.
template <class Pred>
void drop_elements(json::Value& list, Pred keep) {
  auto& items = list.as_array();
  std::erase_if(items, [&](const json::Value& e) { return !keep(e); });
}

// Every member with this key (a repeated key fails later, in the reader).
template <class F>
void for_key(json::Value::Object& obj, std::string_view key, F f) {
  for (auto& m : obj)
    if (m.key == key) f(m.value);
}

void remove_key_unless(json::Value::Object& obj, std::string_view key, json::Type keep) {
  std::erase_if(obj, [&](const json::Member& m) { return m.key == key && m.value.type() != keep; });
}

bool is_provider_word(const json::Value& v) {
  return v.is_string() && parse_provider_id(v.as_string()).has_value();
}

// The silent repairs of a readable file: entries that do not read are
// dropped one by one, the rest of the file stays.
void repair(json::Value::Object& obj) {
  // Non-array values become empty arrays first, because the final sweep calls as_array on each
  // project. With {"p1": 5, "p2": [known word, 7]}, p1 turns into [] and is dropped, while p2
  // keeps its known word.
  for_key(obj, "consents", [](json::Value& v) {
    if (!v.is_object()) return;
    auto& projects = v.as_object();
    for (auto& p : projects) {
      if (!p.value.is_array()) p.value = json::Value::array();
      drop_elements(p.value, is_provider_word);
    }
    std::erase_if(projects, [](const json::Member& p) { return p.value.as_array().empty(); });
  });
  for_key(obj, "custom", [](json::Value& v) {
    if (v.is_array()) drop_elements(v, reads_as<AiCustomModel>);
  });
  // Removing a value of the wrong type first lets the next step call as_array unchecked.
  remove_key_unless(obj, "endpoints", json::Type::Array);
  for_key(obj, "endpoints", [](json::Value& v) { drop_elements(v, reads_as<AiEndpoint>); });
  remove_key_unless(obj, "consent_sends", json::Type::Object);
  // Unlike in consents, a project or provider whose list ends up empty keeps its entry. Keys that
  // name no provider go before the lists are filtered.
  for_key(obj, "consent_sends", [](json::Value& v) {
    for (auto& p : v.as_object()) {
      if (!p.value.is_object()) p.value = json::Value::object();
      auto& providers = p.value.as_object();
      std::erase_if(providers, [](const json::Member& m) { return !parse_provider_id(m.key); });
      for (auto& m : providers) {
        if (!m.value.is_array()) m.value = json::Value::array();
        drop_elements(m.value, reads_as<AiSend>);
      }
    }
  });
  // A damaged choice becomes null, so it costs only itself and not the whole file; the two steps
  // below do the same.
  for_key(obj, "model", [](json::Value& v) {
    if (!v.is_null() && !reads_as<AiModelRef>(v)) v = nullptr;
  });
  for_key(obj, "chatgpt", [](json::Value& v) {
    if (!v.is_null() && !reads_as<ChatgptSaved>(v)) v = nullptr;
  });
  for_key(obj, "openrouter", [](json::Value& v) {
    if (!v.is_null() && !reads_as<AiOpenrouterRoute>(v)) v = nullptr;
  });
}

}  // namespace

// For ai.json at second 1700000000 the first try is "ai.json.bad-1700000000", the next
// "ai.json.bad-1700000000-2". A failed look-up ends the search with its error, since the name
// cannot be shown to be free.
Result<std::filesystem::path> aside_name(const FileAccess& files, const std::filesystem::path& file) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  const std::string base = fmt::format("{}.bad-{}", file.filename().string(), secs);
  for (int n = 1;; ++n) {
    auto candidate = file.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    auto info = files.entry_info(candidate);
    if (!info) return std::unexpected(CoreError::Io(candidate.string(), info.error()));
    if (!*info) return candidate;
  }
}

std::string encode(const AiFile& file) {
  std::string text = json::to_json(to_wire(file), json::Layout::Indented);
  text.push_back('\n');
  return text;
}

std::optional<AiFile> decode(std::string_view text, std::string* why) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    if (why) *why = parsed ? "not an object" : parsed.error().to_string();
    return std::nullopt;
  }
  // Must come before the read: one bad list entry would otherwise fail the whole record. The
  // object check above makes as_object valid here.
  repair(parsed->as_object());
  auto wire = json::read<Wire>(*parsed);
  if (!wire) {
    http::log_line(fmt::format("ai.json unreadable (line {})", wire.error().pos.line));
    if (why) *why = wire.error().with_position();
    return std::nullopt;
  }
  return from_wire(std::move(*wire));
}

// Three outcomes of the read lead on to the host id check: no file (defaults), a decoded file, and
// an unreadable file moved aside (defaults). Repairs made by decode reach the disk only with the
// next save.
Result<AiFile> load(const FileAccess& files, const std::filesystem::path& dir) {
  const auto path = dir / kFileName;
  AiFile file;
  auto bytes = files.read(path);
  if (!bytes) {
    // Any failure other than a missing file is returned, so defaults are never saved over settings
    // that merely could not be read.
    if (bytes.error().kind != IoKind::NotFound) return std::unexpected(CoreError::Io(path.string(), bytes.error()));
  } else if (auto read = decode(*bytes)) {
    file = std::move(*read);
  } else {
    auto aside = aside_name(files, path);
    // Both failures return before the save below, which would otherwise overwrite the unreadable
    // file with defaults.
    if (!aside) return std::unexpected(aside.error());
    if (auto moved = files.rename_with_retry(path, *aside); !moved) return std::unexpected(moved.error());
    http::log_line("ai.json unreadable: moved aside, starting fresh");
  }
  // Defaults have an empty host id, so a first start always passes through here and creates the
  // file. 16 random bytes give the 32 digits that valid_host_id asks for.
  if (!valid_host_id(file.host_id)) {
    file.host_id = random_hex(16);
    if (auto saved = save(files, dir, file); !saved) return std::unexpected(saved.error());
  }
  return file;
}

Result<void> save(const FileAccess& files, const std::filesystem::path& dir, const AiFile& file) {
  if (auto made = files.create_dir_all(dir); !made) return std::unexpected(CoreError::Io(dir.string(), made.error()));
  return files.write_atomic(dir / kFileName, encode(file));
}

std::string_view default_ollama_endpoint() { return kDefaultOllamaEndpoint; }

Result<std::string> check_ollama_endpoint(std::string_view text) {
  const auto refuse = [] {
    return std::unexpected(CoreError::Invalid("the endpoint must be http(s)://host[:port]"));
  };
  const std::string_view trimmed = net::ascii::trim(text);
  if (trimmed.find('@') != std::string_view::npos) return refuse();
  auto url = net::parse_url(trimmed);
  if (!url || url->host.empty() || url->has_userinfo() || url->query || url->fragment) return refuse();
  if (url->path != "/" && !url->path.empty()) return refuse();
  std::string out = url->scheme + "://" + url->host;
  if (url->port) out += fmt::format(":{}", *url->port);
  return out;
}

bool is_local_url(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url || url->host.empty()) return false;
  const std::string host = net::ascii::lower(url->host);
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

// For custom only the first endpoint decides, and having none counts as remote. A provider added
// later falls under default and is remote until it gets its own case.
bool is_cloud(AiProviderId provider, const AiFile& file) {
  switch (provider) {
    case AiProviderId::ollama: return !is_local_url(file.ollama_endpoint);
    case AiProviderId::custom:
      return file.endpoints.empty() || !is_local_url(file.endpoints.front().base_url);
    default: return true;
  }
}

// The result may contain zero bytes, so use its size and never treat it as a C string.
std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  os_random::fill({reinterpret_cast<unsigned char*>(bytes.data()), n});
  return bytes;
}

std::string random_hex(std::size_t n) { return os_random::hex(n); }

// The length test also rejects the empty id, which the character search alone would accept.
// Upper-case digits fail, and load then replaces the id.
bool valid_host_id(std::string_view id) {
  return id.size() == 32 &&
         id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace zazuv::settings
