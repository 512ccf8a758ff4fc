// Reads arbitrary bytes as a streamed model answer of each wire format
// (Anthropic messages, OpenAI Responses, Gemini, chat completions, Ollama
// NDJSON), cut into pieces of a size the input chooses, as a whole JSON
// reply of a custom endpoint and as a provider's error body. The first byte
// picks the format, the second the piece size. The gathered text never
// passes its cap, and a finished answer is never larger than it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json/parse.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/engine/stream.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zazuv;
  if (size < 2) return 0;
  const std::uint8_t pick = data[0] % 8;
  const std::size_t piece = 1 + data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  if (pick < 5) {
    static constexpr StreamFormat kFormats[] = {StreamFormat::anthropic, StreamFormat::responses, StreamFormat::gemini,
                                                StreamFormat::chat, StreamFormat::ollama};
    static constexpr AiProviderId kProviders[] = {AiProviderId::anthropic, AiProviderId::openai, AiProviderId::gemini,
                                                  AiProviderId::openrouter, AiProviderId::ollama};
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < text.size(); i += piece) pieces.push_back(text.substr(i, piece));
    StreamState state;
    auto read = engine::read_bytes(pieces, kFormats[pick], state);
    if (state.text.size() > engine::kTextCap) fail("text over its cap");
    if (read) {
      auto answer = engine::finish_answer(state, kProviders[pick]);
      if (answer && answer->text.size() > state.text.size()) fail("the answer grew");
    }
    return 0;
  }
  if (pick < 7) {
    auto value = json::parse(text);
    if (!value) return 0;
    StreamState state;
    auto format = pick == 5 ? AiEndpointFormat::openai_chat : AiEndpointFormat::anthropic_messages;
    if (engine::read_whole_reply(format, state, *value)) (void)engine::finish_answer(state, AiProviderId::custom);
    (void)http::classify_stream_error(*value);
    return 0;
  }
  for (auto provider : {AiProviderId::openrouter, AiProviderId::custom, AiProviderId::ollama, AiProviderId::gemini}) {
    auto f = http::classify_error(provider, 300 + data[1], text);
    if (!f.detail || !f.detail->starts_with("HTTP ")) fail("a classified error without its status");
  }
  (void)http::retry_after_secs(429, text, text);
  return 0;
}
