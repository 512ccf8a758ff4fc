/*
 * Builds the requests that ask providers for their models and hosts, and turns the JSON replies
 * into models, details and host rows; sending is left to the caller. A list reply goes through
 * parse_model_list, whose result or failure build_model_list merges with the user's custom models.
 * A catalogue carried in the program, parsed once on first use, stands in for a failed fetch and
 * fills in context sizes a reply lacks. Optional reply fields are read through small helpers that
 * treat a missing or wrongly typed value as absent, so one odd entry does not spoil a whole list.
 */
#include "core/ai/engine/model_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/json/parse.hpp"
#include "core/ai/engine/classify.hpp"

namespace zazuv {

// The text of resources/ai/models.v1.json, carried in the program.
extern const char* const kModelsJson;

// Ties the catalogue's JSON keys to the row members; the CatFile record relies on it for the
// elements of `models`.
constexpr auto json_record(std::type_identity<CatRow>) {
  return json::record<CatRow>("CatRow", json::field("provider", &CatRow::provider),
                              json::field("id", &CatRow::id), json::field("prefix", &CatRow::prefix),
                              json::field("label", &CatRow::label), json::field("context", &CatRow::context),
                              json::field("usd_in", &CatRow::usd_in), json::field("usd_out", &CatRow::usd_out),
                              json::field("max_output", &CatRow::max_output),
                              json::field("efforts", &CatRow::efforts));
}

namespace models {
namespace {

// Exists only to match the top level of the catalogue, an object with a `models` array.
struct CatFile {
  std::vector<CatRow> models;
};

constexpr auto json_record(std::type_identity<CatFile>) {
  return json::record<CatFile>("CatFile", json::field("models", &CatFile::models));
}

// Gives null for a value that is not an object, so lookups can be chained without type checks. The
// pointer refers into `v` and is valid only while that value lives.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// An empty string counts as missing, which lets callers fall back with value_or.
std::optional<std::string> text_field(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string() || m->as_string().empty()) return std::nullopt;
  return m->as_string();
}

// A whole number that is not negative, capped at 4294967295.
std::optional<std::uint32_t> count_field(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_number()) return std::nullopt;
  const auto& n = m->as_number();
  // Capped before the narrowing, which would otherwise wrap: 5000000000 gives 4294967295, not
  // 705032704.
  if (n.kind() == json::Number::Kind::UInt) return static_cast<std::uint32_t>(std::min<std::uint64_t>(n.as_uint(), 0xFFFFFFFFu));
  if (n.kind() == json::Number::Kind::Float) {
    // Accepts whole floats such as 8192.0 and refuses 8192.5. NaN fails the first comparison, and
    // large values are capped before the cast, because converting an out-of-range double is
    // undefined.
    double d = n.as_double();
    if (d >= 0 && d == static_cast<double>(static_cast<long double>(d)) && d == std::floor(d))
      return d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

// Changes ASCII letters only and leaves UTF-8 bytes alone.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Matches the words anywhere in the id and is case-sensitive, so a caller that wants otherwise
// lowers the id first.
bool contains_any(std::string_view id, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (id.find(w) != std::string_view::npos) return true;
  return false;
}

bool has_control(std::string_view s) {
  // U+0000-U+001F, U+007F, and U+0080-U+009F (C2 80 .. C2 9F in UTF-8).
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Cast first because plain char may be signed, and bytes from 0x80 up would then compare as
    // below 0x20.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The second byte decides: C2 85 is a control character, while C2 A0, the no-break space,
    // passes.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is C3 A9,
// so C3 counts and A9 does not.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c >> 6) != 2) ++n;
  return n;
}

// An empty string is blank too.
bool is_blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

// None can mean either that no row matches or that the matching row has no context size.
std::optional<std::uint32_t> catalog_context(AiProviderId provider, std::string_view id) {
  if (const auto* row = catalog_row(provider, id)) return row->context;
  return std::nullopt;
}

// Takes a JSON number or a number written as text, since a price may come in either form.
std::optional<double> price_field(const json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m) return std::nullopt;
  double d = 0;
  if (m->is_number()) {
    d = m->as_number().as_double();
  } else if (m->is_string()) {
    std::string t(m->as_string());
    auto b = t.find_first_not_of(" \t\n\r");
    auto e = t.find_last_not_of(" \t\n\r");
    if (b == std::string::npos) return std::nullopt;
    t = t.substr(b, e - b + 1);
    char* end = nullptr;
    d = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be a number, so "0.5x" is refused rather than read as 0.5.
    if (end != t.c_str() + t.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Needed because strtod also accepts "inf" and "nan". Negative prices are refused here, while
  // zero stays valid for free models.
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

// The result follows the order of this list, not that of the reply, and words outside the list are
// dropped.
std::vector<std::string> effort_words(const json::Value& effort) {
  std::vector<std::string> out;
  for (std::string_view w : {"none", "minimal", "low", "medium", "high", "xhigh", "max"}) {
    const auto* m = member(effort, w);
    const auto* s = m ? member(*m, "supported") : nullptr;
    if (s && s->is_bool() && s->as_bool()) out.emplace_back(w);
  }
  return out;
}

ReasoningCaps anthropic_caps(const json::Value& entry) {
  const auto* caps = member(entry, "capabilities");
  const auto* effort = caps ? member(*caps, "effort") : nullptr;
  // With no effort entry the reply says nothing about reasoning, so the default caps are returned
  // rather than no_reasoning.
  if (!effort) return {};
  const auto* supported = member(*effort, "supported");
  if (supported && supported->is_bool() && supported->as_bool())
    return {ReasoningCaps::State::reasons_with, effort_words(*effort), false};
  return {ReasoningCaps::State::no_reasoning, {}, false};
}

ReasoningCaps openrouter_caps(const json::Value& entry) {
  // A `reasoning` object takes precedence over supported_parameters. An array of efforts, even an
  // empty one, gives reasons_with; without an array only the bare fact that the model reasons is
  // known.
  if (const auto* r = member(entry, "reasoning"); r && r->is_object()) {
    ReasoningCaps caps;
    const auto* mand = member(*r, "mandatory");
    caps.mandatory = mand && mand->is_bool() && mand->as_bool();
    const auto* list = member(*r, "supported_efforts");
    if (list && list->is_array()) {
      caps.state = ReasoningCaps::State::reasons_with;
      for (const auto& e : list->as_array())
        if (e.is_string()) caps.efforts.push_back(e.as_string());
    } else {
      caps.state = ReasoningCaps::State::reasons;
    }
    return caps;
  }
  const auto* params = member(entry, "supported_parameters");
  // No parameter list leaves the default caps; a list that lacks "reasoning" is taken as a clear
  // no.
  if (!params || !params->is_array()) return {};
  for (const auto& p : params->as_array())
    if (p.is_string() && p.as_string() == "reasoning") return {ReasoningCaps::State::reasons, {}, false};
  return {ReasoningCaps::State::no_reasoning, {}, false};
}

ReasoningCaps gemini_caps(const json::Value& entry) {
  const auto* t = member(entry, "thinking");
  // Only an explicit false settles the matter. A true value or a missing field leaves the default
  // caps.
  if (t && t->is_bool() && !t->as_bool()) return {ReasoningCaps::State::no_reasoning, {}, false};
  return {};
}

}  // namespace

// All or nothing: text that does not parse or does not fit the records gives none, not a partial
// list.
std::optional<std::vector<CatRow>> parse_catalogue(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto file = json::read<CatFile>(*v);
  if (!file) return std::nullopt;
  return std::move(file->models);
}

std::span<const CatRow> catalogue() {
  // A function-local static is initialised once even when threads race for it. The rows are never
  // changed afterwards, so spans and row pointers taken from here stay valid while the program
  // runs.
  static const std::vector<CatRow> rows = [] {
    auto parsed = parse_catalogue(kModelsJson);
    if (!parsed) {
      // The text ships with the program, so a failure here is a broken build and not a condition
      // callers could handle.
      util::warn("resources/ai/models.v1.json is valid");
      std::abort();
    }
    return std::move(*parsed);
  }();
  return rows;
}

// Tries three matches in falling order of precision: the exact id, the id cut at its first colon,
// then a prefix of the full id. "vendor/model:free" can thus use the row of "vendor/model". Among
// prefixes the first row in the catalogue wins, not the longest, so a more specific prefix must
// stand earlier.
const CatRow* catalog_row(AiProviderId provider, std::string_view id) {
  auto rows = catalogue();
  for (const auto& r : rows)
    if (r.provider == provider && r.id && *r.id == id) return &r;
  if (auto colon = id.find(':'); colon != std::string_view::npos) {
    auto cut = id.substr(0, colon);
    for (const auto& r : rows)
      if (r.provider == provider && r.id && *r.id == cut) return &r;
  }
  for (const auto& r : rows)
    if (r.provider == provider && r.prefix && id.starts_with(*r.prefix)) return &r;
  return nullptr;
}

std::vector<AiModel> catalog_models(AiProviderId provider) {
  std::vector<AiModel> out;
  // Rows that have only a prefix describe a family and not a model that can be picked, so they are
  // left out.
  for (const auto& r : catalogue())
    if (r.provider == provider && r.id) out.push_back({*r.id, r.label, r.context, AiModelSource::catalogue});
  return out;
}

std::optional<ModelPrices> catalog_prices(AiProviderId provider, std::string_view id) {
  const auto* r = catalog_row(provider, id);
  // Both prices must be known, since half a pair cannot give a cost.
  if (!r || !r->usd_in || !r->usd_out) return std::nullopt;
  return ModelPrices{*r->usd_in, *r->usd_out};
}

std::optional<CatReasoning> catalog_reasoning(AiProviderId provider, std::string_view id) {
  const auto* r = catalog_row(provider, id);
  if (!r) return std::nullopt;
  CatReasoning out;
  out.efforts = r->efforts;
  // Reasoning is mandatory when the row lists efforts and "none" is not among them: {"low",
  // "high"} gives true, {"none", "low"} gives false. A row without a list gives false.
  out.mandatory = r->efforts && std::ranges::find(*r->efforts, "none") == r->efforts->end();
  out.max_output = r->max_output;
  return out;
}

// An empty key adds no header at all, which suits an endpoint that needs no key. The Anthropic
// style sends the key in both headers.
void auth_headers(AiRequest& request, std::string_view key, bool anthropic_style) {
  if (key.empty()) return;
  request.headers.push_back({"authorization", "Bearer " + std::string(key)});
  if (anthropic_style) request.headers.push_back({"x-api-key", std::string(key)});
}

AiRequest list_request(const AiHttp& http, AiProviderId provider, std::string_view key,
                       std::string_view ollama_endpoint, const ResolvedEndpoint* custom) {
  AiRequest r;
  const auto& b = http.endpoints;
  std::string bearer = "Bearer " + std::string(key);
  switch (provider) {
    case AiProviderId::anthropic:
      r.url = b.anthropic + "/v1/models";
      r.headers = {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
      break;
    case AiProviderId::openai:
    case AiProviderId::chatgpt:
      r.url = b.openai + "/v1/models";
      r.headers = {{"authorization", bearer}};
      break;
    case AiProviderId::gemini:
      // Asks for a large page because the list is read from a single reply.
      r.url = b.gemini + "/v1beta/models?pageSize=1000";
      r.headers = {{"x-goog-api-key", std::string(key)}};
      break;
    case AiProviderId::openrouter:
      r.url = b.openrouter + "/api/v1/models";
      r.headers = {{"authorization", bearer}, {"x-title", "Zazuv"}};
      break;
    case AiProviderId::ollama: r.url = std::string(ollama_endpoint) + "/api/tags"; break;
    case AiProviderId::custom: {
      // Callers must pass a resolved endpoint for a custom provider; its absence is a programming
      // error and ends the program.
      if (!custom) {
        util::warn("internal error: a custom model list without an endpoint");
        std::abort();
      }
      bool anthropic = custom->format == AiEndpointFormat::anthropic_messages;
      r.url = endpoint::models_url(custom->format, custom->api_base);
      if (anthropic) r.headers.push_back({"anthropic-version", "2023-06-01"});
      auth_headers(r, key, anthropic);
      break;
    }
  }
  return r;
}

// The pointer borrows from `body`. Null means a missing array or a provider that is not handled
// here.
const json::Value::Array* list_array(AiProviderId provider, const json::Value& body) {
  const char* key = nullptr;
  switch (provider) {
    case AiProviderId::anthropic:
    case AiProviderId::openrouter: key = "data"; break;
    case AiProviderId::gemini: key = "models"; break;
    default: return nullptr;
  }
  const auto* m = member(body, key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

// Fails only when the list itself is missing or not an array. Entries that cannot be used are
// skipped, and an empty array gives an empty list, not a failure.
AiExpected<std::vector<AiModel>> parse_model_list(AiProviderId provider, const json::Value& body) {
  bool under_models = provider == AiProviderId::gemini || provider == AiProviderId::chatgpt ||
                      provider == AiProviderId::ollama;
  const auto* arr = member(body, under_models ? "models" : "data");
  if (!arr || !arr->is_array()) return std::unexpected(ai_failure(AiFailureKind::bad_response, std::string(kUnexpectedList)));
  std::vector<AiModel> out;
  for (const auto& e : arr->as_array()) {
    AiModel m;
    m.source = AiModelSource::provider;
    switch (provider) {
      case AiProviderId::anthropic: {
        auto id = text_field(e, "id");
        if (!id) continue;
        m.id = *id;
        m.label = text_field(e, "display_name").value_or(*id);
        m.context = count_field(e, "max_input_tokens");
        break;
      }
      case AiProviderId::openai: {
        auto id = text_field(e, "id");
        // Keeps models of other uses out of the list by parts of their id: "gpt-4o-audio-preview"
        // falls to "audio".
        if (!id || contains_any(*id, {"embedding", "tts", "whisper", "dall-e", "moderation", "transcribe", "realtime",
                                      "audio", "image", "search", "davinci", "babbage", "sora"}))
          continue;
        m.id = *id;
        m.label = *id;
        break;
      }
      case AiProviderId::gemini: {
        auto name = text_field(e, "name");
        const auto* methods = member(e, "supportedGenerationMethods");
        bool chat = false;
        if (methods && methods->is_array())
          for (const auto& x : methods->as_array()) chat = chat || (x.is_string() && x.as_string() == "generateContent");
        // An entry must offer generateContent to be listed, because other Gemini models cannot
        // answer a prompt.
        if (!name || !chat) continue;
        // Drops the seven characters of "models/", so "models/gemini-pro" becomes "gemini-pro". A
        // name that is nothing but the prefix leaves an empty id and is skipped.
        m.id = name->starts_with("models/") ? name->substr(7) : *name;
        if (m.id.empty()) continue;
        m.label = text_field(e, "displayName").value_or(m.id);
        m.context = count_field(e, "inputTokenLimit");
        break;
      }
      case AiProviderId::openrouter: {
        auto id = text_field(e, "id");
        if (!id) continue;
        m.id = *id;
        m.label = text_field(e, "name").value_or(*id);
        m.context = count_field(e, "context_length");
        break;
      }
      case AiProviderId::chatgpt: {
        auto id = text_field(e, "slug");
        const auto* vis = member(e, "visibility");
        // An entry is shown only when its visibility is exactly "list"; a missing visibility hides
        // it.
        if (!id || !vis || !vis->is_string() || vis->as_string() != "list") continue;
        m.id = *id;
        m.label = text_field(e, "display_name").value_or(*id);
        m.context = count_field(e, "context_window");
        break;
      }
      case AiProviderId::ollama: {
        auto name = text_field(e, "name");
        if (!name) continue;
        m.id = *name;
        m.label = *name;
        break;
      }
      case AiProviderId::custom: {
        const auto* idv = member(e, "id");
        if (!idv || !idv->is_string()) continue;
        const std::string& id = idv->as_string();
        // Ids from a custom endpoint can hold anything, so blank, overlong and control-bearing
        // ones are dropped. The limit is 200 characters, not bytes, and the word check ignores
        // ASCII case.
        if (is_blank(id) || char_count(id) > 200 || has_control(id) ||
            contains_any(lower(id), {"embed", "rerank", "whisper", "tts", "moderation"}))
          continue;
        m.id = id;
        m.label = text_field(e, "name").value_or(text_field(e, "display_name").value_or(id));
        // Servers name the context size differently. The first key with a usable count wins, and
        // the inner break leaves only this loop.
        for (std::string_view k : {"context_length", "context_window", "max_model_len", "max_context_length",
                                   "max_input_tokens"})
          if (auto c = count_field(e, k)) {
            m.context = c;
            break;
          }
        break;
      }
    }
    // The catalogue only fills a gap; a size given by the provider is kept.
    if (!m.context) m.context = catalog_context(provider, m.id);
    out.push_back(std::move(m));
  }
  // Only this list is sorted, by id; the others keep the order of the reply.
  if (provider == AiProviderId::openai)
    std::ranges::stable_sort(out, [](const AiModel& a, const AiModel& b) { return a.id < b.id; });
  // Applied after filtering, so skipped entries do not use up the 2000 places.
  if (provider == AiProviderId::custom && out.size() > 2000) out.resize(2000);
  return out;
}

AiModelList build_model_list(AiProviderId provider, const AiExpected<std::vector<AiModel>>& fetched,
                             std::span<const CustomModelRef> custom_models) {
  AiModelList list;
  list.provider = provider;
  // A successful fetch is used as it stands, even when empty. Only a failure brings in the
  // catalogue, and its kind is kept so that the caller can tell the two apart.
  if (fetched) {
    list.models = *fetched;
  } else {
    list.models = catalog_models(provider);
    list.failure = fetched.error().kind;
  }
  for (const auto& c : custom_models) {
    if (c.provider != provider) continue;
    // A custom model whose id is already listed is skipped, so the provider's label and context
    // win. This also drops repeats among the custom models themselves.
    if (std::ranges::any_of(list.models, [&](const AiModel& m) { return m.id == c.id; })) continue;
    list.models.push_back({c.id, c.id, c.context, AiModelSource::custom});
  }
  return list;
}

// None means that the entry has no usable id or the provider's list carries no details read here.
// Other missing fields only leave their part of the result unset.
std::optional<ModelDetails> read_details(AiProviderId provider, const json::Value& entry) {
  ModelDetails d;
  switch (provider) {
    case AiProviderId::anthropic: {
      auto id = text_field(entry, "id");
      if (!id) return std::nullopt;
      d.id = *id;
      d.max_output = count_field(entry, "max_tokens");
      d.caps = anthropic_caps(entry);
      return d;
    }
    case AiProviderId::openrouter: {
      auto id = text_field(entry, "id");
      if (!id) return std::nullopt;
      d.id = *id;
      if (const auto* top = member(entry, "top_provider")) d.max_output = count_field(*top, "max_completion_tokens");
      if (const auto* pricing = member(entry, "pricing")) {
        // A prompt price of "0.000003" becomes 3 per million tokens. Prices are set only when both
        // can be read.
        auto in = price_field(*pricing, "prompt");
        auto out = price_field(*pricing, "completion");
        // OpenRouter prices are per token; ours are per million.
        if (in && out) d.prices = ModelPrices{*in * 1'000'000.0, *out * 1'000'000.0};
      }
      d.caps = openrouter_caps(entry);
      return d;
    }
    case AiProviderId::gemini: {
      auto name = text_field(entry, "name");
      if (!name) return std::nullopt;
      d.id = name->starts_with("models/") ? name->substr(7) : *name;
      d.max_output = count_field(entry, "outputTokenLimit");
      d.caps = gemini_caps(entry);
      return d;
    }
    default: return std::nullopt;
  }
}

// Looks for "thinking" and keeps unknown apart from no: without a capabilities array the result is
// none, with an array that lacks the word it is false.
std::optional<bool> has_capability(const json::Value& show_reply) {
  const auto* caps = member(show_reply, "capabilities");
  if (!caps || !caps->is_array()) return std::nullopt;
  for (const auto& c : caps->as_array())
    if (c.is_string() && c.as_string() == "thinking") return true;
  return false;
}

AiRequest hosts_request(const AiHttp& http, std::string_view model_id) {
  std::string path;
  std::string_view rest = model_id;
  // Encodes the id piece by piece so that its slashes stay path separators: "vendor/model" ends in
  // "/models/vendor/model/endpoints". On the last piece `slash` is npos and substr takes the rest.
  for (;;) {
    auto slash = rest.find('/');
    path += http::percent_encode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path += '/';
    rest.remove_prefix(slash + 1);
  }
  AiRequest r;
  r.url = http.endpoints.openrouter + "/api/v1/models/" + path + "/endpoints";
  r.headers = {{"x-title", "Zazuv"}};
  return r;
}

AiRequest zdr_request(const AiHttp& http) {
  AiRequest r;
  r.url = http.endpoints.openrouter + "/api/v1/endpoints/zdr";
  r.headers = {{"x-title", "Zazuv"}};
  return r;
}

// A missing `data` array gives an empty set, the same as a model with no matching host.
std::set<std::string> zdr_hosts(const json::Value& body, std::string_view model_id) {
  std::set<std::string> out;
  const auto* data = member(body, "data");
  if (!data || !data->is_array()) return out;
  for (const auto& e : data->as_array()) {
    auto id = text_field(e, "model_id");
    auto tag = text_field(e, "tag");
    if (!id || *id != model_id || !tag) continue;
    // Keeps the part before the first slash, so "host/variant" and "host" become one entry.
    // Without a slash, find gives npos and the whole tag stays.
    out.insert(tag->substr(0, tag->find('/')));
  }
  return out;
}

AiExpected<std::vector<AiOpenrouterHost>> parse_openrouter_hosts(const json::Value& body,
                                                                 const std::set<std::string>* zdr) {
  const auto* data = member(body, "data");
  const auto* endpoints = data ? member(*data, "endpoints") : nullptr;
  if (!endpoints || !endpoints->is_array())
    return std::unexpected(ai_failure(AiFailureKind::bad_response, std::string(kUnexpectedHosts)));
  std::vector<AiOpenrouterHost> out;
  for (const auto& e : endpoints->as_array()) {
    auto tag = text_field(e, "tag");
    if (!tag) continue;
    // Cut in the same way as in zdr_hosts; the lookup in `zdr` below depends on both giving the
    // same name.
    std::string host = tag->substr(0, tag->find('/'));
    if (host.empty()) continue;
    // One row per host: the first endpoint seen supplies the label and later variants are skipped.
    if (std::ranges::any_of(out, [&](const AiOpenrouterHost& h) { return h.host == host; })) continue;
    AiOpenrouterHost h;
    h.host = host;
    h.label = text_field(e, "provider_name").value_or(host);
    // With a null set every host is marked false, so false can also mean that the set was not at
    // hand.
    h.zdr = zdr && zdr->contains(host);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace models
}  // namespace zazuv
