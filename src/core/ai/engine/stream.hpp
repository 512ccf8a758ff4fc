#pragma once
// Streamed answers: server-sent events (OpenAI Responses, Anthropic
// Messages, Gemini, chat completions) and Ollama's one JSON object per
// line, read piece by piece into a StreamState; finish_answer turns the
// finished state into a ModelAnswer or an AiFailure. The whole JSON reply
// a custom endpoint may send instead of a stream is read by the same rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "base/json/value.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/model_request.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv {

// The five wire formats of answers.
enum class StreamFormat : std::uint8_t { responses, anthropic, gemini, chat, ollama };

struct StreamState {
  enum class Finish : std::uint8_t { none, stop, capped };
  std::string text;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_tokens = 0;
  bool done = false;
  bool saw_reasoning = false;
  bool too_large = false;
  Finish finish = Finish::none;
};

namespace sse {

struct SseEvent {
  std::optional<std::string> event;
  std::string data;
};

// The event being assembled.
struct Pending {
  std::optional<std::string> name;
  std::vector<std::string> lines;
};

// The read buffers of one stream.
struct LineBuffer {
  std::string partial;              // the line still waiting for its line feed
  std::vector<std::string> lines;   // complete lines, not handled yet
  std::uint64_t received = 0;
};

void push_bytes(LineBuffer& buf, std::string_view bytes);
void flush_line(LineBuffer& buf);
// Feeds one line; gives the event an empty line dispatched.
std::optional<SseEvent> feed_line(Pending& pending, std::string_view line);
std::optional<SseEvent> dispatch(Pending& pending);

}  // namespace sse

namespace engine {

inline constexpr std::size_t kTextCap = 4'194'304;
inline constexpr std::uint64_t kStreamCap = 16'777'216;
inline constexpr std::size_t kLineCap = 1'048'576;

// The answer format of a provider (custom by its endpoint's format).
StreamFormat stream_format(AiProviderId provider, AiEndpointFormat custom_format);

enum class LineOutcome : std::uint8_t { more, complete };

AiResult read_stream(http::AiStream& stream, const CancelFlag& cancel, StreamFormat format, StreamState& state);
// The same over bytes already received (tests, fuzzing, benchmarks): the
// pieces in order, then the end of the stream.
AiResult read_bytes(std::span<const std::string_view> pieces, StreamFormat format, StreamState& state);
AiExpected<LineOutcome> handle_line(StreamFormat format, StreamState& state, sse::Pending& pending,
                                    std::string_view line);

AiResult on_responses_event(StreamState& state, const json::Value& event);
AiResult on_anthropic_event(StreamState& state, const json::Value& event);
AiResult on_gemini_chunk(StreamState& state, const json::Value& chunk);
AiResult on_chat_chunk(StreamState& state, const json::Value& chunk);
AiResult on_ollama_line(StreamState& state, const json::Value& line);
// A whole (not streamed) JSON reply of a custom endpoint.
AiResult read_whole_reply(AiEndpointFormat format, StreamState& state, const json::Value& reply);

void append_text(StreamState& state, std::string_view piece);
std::string content_text(const json::Value& value);
std::string parts_text(const json::Value::Array& parts);
std::uint32_t json_u32_at(const json::Value& value, std::initializer_list<std::string_view> path);
std::optional<std::string> json_str_at(const json::Value& value, std::initializer_list<std::string_view> path);

AiExpected<ModelAnswer> finish_answer(StreamState& state, AiProviderId provider);

}  // namespace engine
}  // namespace zazuv
