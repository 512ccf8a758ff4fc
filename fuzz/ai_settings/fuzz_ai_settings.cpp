// Reads arbitrary bytes as the text of ai.json, as a settings patch, as an
// endpoint's name and addresses and as a sign-in redirect's query. A file
// that reads must be written so that it reads back to the same record;
// a checked address must pass its own check unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "core/ai/endpoints.hpp"
#include "core/ai/settings.hpp"
#include "core/ai/settings_patch.hpp"
#include "core/ai/signin_oauth.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zazuv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = settings::decode(text)) {
    const std::string written = settings::encode(*file);
    auto again = settings::decode(written);
    if (!again || !(*again == *file)) fail("a written ai.json does not read back to its record", written);
  }
  if (auto patch = json::read_text<AiSettingsPatch>(text)) {
    if (auto checked = settings::check_patch(*patch)) {
      AiFile f;
      (void)settings::apply_patch(f, *checked, [] { return std::string("0a0b0c0d"); });
      if (!settings::decode(settings::encode(f))) fail("a patched record does not read back", text);
    }
  }
  const std::string_view line = text.substr(0, text.find('\n'));
  if (auto url = endpoint::check_base_url(line)) {
    auto again = endpoint::check_base_url(*url);
    if (!again || *again != *url) fail("a checked base address changes when checked again", *url);
    for (auto f : {AiEndpointFormat::openai_chat, AiEndpointFormat::anthropic_messages})
      (void)endpoint::models_url(f, endpoint::api_base(f, *url));
  }
  if (auto ollama = settings::check_ollama_endpoint(line)) {
    auto again = settings::check_ollama_endpoint(*ollama);
    if (!again || *again != *ollama) fail("a checked Ollama address changes when checked again", *ollama);
  }
  (void)endpoint::check_name(line);
  (void)settings::is_local_url(line);
  const auto pairs = oauth::parse_query(text);
  (void)oauth::parse_query(oauth::join_query(pairs));
  if (auto bytes = oauth::b64url_decode(line)) {
    auto back = oauth::b64url_decode(oauth::b64url(*bytes));
    if (!back || *back != *bytes) fail("base64url does not give back its bytes", line);
  }
  (void)oauth::request_target(text);
  return 0;
}
