// The stream readers on a recorded stream per format, and the edge cases of
// lines, events, caps and finishing.
#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "core/ai/engine/stream.hpp"

namespace zazuv::engine {
namespace {

using F = StreamFormat;

// Cuts the bytes into pieces of `n` bytes, to show that events may span pieces.
std::vector<std::string_view> pieces(std::string_view all, std::size_t n) {
  std::vector<std::string_view> out;
  // The pieces are views into the caller's bytes, which must outlive them. The last piece may be
  // shorter, since substr stops at the end, and n must be above zero or the loop would not
  // advance.
  for (std::size_t i = 0; i < all.size(); i += n) out.push_back(all.substr(i, n));
  return out;
}

// The state is kept beside the result, because finish_answer works on the state once the reading
// is over.
struct Read {
  AiResult result;
  StreamState state;
};

// Runs only the reading half; turning the state into an answer or a final failure is left to
// finish_answer. The default of 7 bytes cuts through the middle of lines and JSON tokens.
Read read(F format, std::string_view bytes, std::size_t piece = 7) {
  Read r;
  auto p = pieces(bytes, piece);
  r.result = read_bytes(p, format, r.state);
  return r;
}

// Each stream mixes answer text with material that must not reach the answer, such as thinking
// deltas, pings, comment lines and blank lines. It also varies the framing: CRLF line ends,
// "data:" without a space, and content given as a list of parts.
TEST(StreamRead, RecordedStreamPerFormat) {
  struct Case {
    const char* name;
    F format;
    AiProviderId provider;
    const char* bytes;
    const char* text;
    // Input includes cached tokens: Anthropic reports them apart, so 10 + 5 + 1 makes 16, while
    // the OpenAI total of 9 already holds its 4. Later counts replace earlier ones, so Anthropic's
    // output is 7 and not 8. Gemini's output adds thoughts to the text, 3 + 3 = 6, taken from its
    // last event.
    std::uint32_t in, out, cached;
  } cases[] = {
      {"anthropic", F::anthropic, AiProviderId::anthropic,
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10,"
       "\"cache_read_input_tokens\":5,\"cache_creation_input_tokens\":1,\"output_tokens\":1}}}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"content_block\":{\"type\":\"thinking\"}}\n\n"
       "event: ping\ndata: {\"type\":\"ping\"}\n\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hm\"}}\n\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"lo \\u00e9\"}}\n\n"
       "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":7}}\n\n"
       "data: {\"type\":\"message_stop\"}\n\n",
       "Hello \u00e9", 16, 7, 5},
      {"responses", F::responses, AiProviderId::openai,
       "event: response.created\r\ndata: {\"type\":\"response.created\"}\r\n\r\n"
       "data: {\"type\":\"response.reasoning_summary_text.delta\",\"delta\":\"x\"}\n\n"
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"O\"}\n\n"
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"K\"}\n\n"
       "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":9,\"output_tokens\":2,"
       "\"input_tokens_details\":{\"cached_tokens\":4}}}}\n\n",
       "OK", 9, 2, 4},
      {"chat", F::chat, AiProviderId::openrouter,
       ": OPENROUTER PROCESSING\n\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning\":\"think\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":[{\"type\":\"text\",\"text\":\" there\"}]},\"finish_reason\":\"stop\"}],"
       "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4,\"prompt_tokens_details\":{\"cached_tokens\":1}}}\n\n"
       "data:[DONE]\n\n",
       "Hi there", 3, 4, 1},
      {"gemini", F::gemini, AiProviderId::gemini,
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"plan\",\"thought\":true},{\"text\":\"A\"}]}}]}\n\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"B\"}]},\"finishReason\":\"STOP\"}],"
       "\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":2,\"thoughtsTokenCount\":3}}\n\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"C\"}]}}],"
       "\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":3,\"thoughtsTokenCount\":3,"
       "\"cachedContentTokenCount\":2}}",  // no final line feed: still delivered
       "ABC", 5, 6, 2},
      {"ollama", F::ollama, AiProviderId::ollama,
       "{\"message\":{\"content\":\"<think>x</think>\\n\\n\"}}\n"
       "\n"
       "{\"message\":{\"content\":\"Yes\",\"thinking\":\"\"}}\n"
       "{\"message\":{\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\",\"prompt_eval_count\":11,\"eval_count\":4}\n",
       "Yes", 11, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte at a time splits every line end and token, while 4,096 delivers each of these
    // streams in a single piece; the result must not depend on it.
    for (std::size_t piece : {1u, 7u, 4096u}) {
      auto r = read(c.format, c.bytes, piece);
      ASSERT_TRUE(r.result) << (r.result ? "" : r.result.error().detail.value_or(""));
      EXPECT_TRUE(r.state.done);
      // The visible text is settled here: for Ollama the think block and the line feeds after it
      // are gone, leaving "Yes".
      auto answer = finish_answer(r.state, c.provider);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, (ModelAnswer{c.text, c.in, c.out, c.cached}));
    }
  }
}

// Lines gather in p, and only a blank line can hand out an event, so every other call returns
// nothing.
TEST(StreamRead, EventAssembly) {
  sse::Pending p;
  EXPECT_FALSE(sse::feed_line(p, "event: only-a-name"));
  EXPECT_FALSE(sse::feed_line(p, ""));  // an event with only a name is dropped
  EXPECT_FALSE(sse::feed_line(p, "data: a"));
  EXPECT_FALSE(sse::feed_line(p, "data:b"));
  EXPECT_FALSE(sse::feed_line(p, "id: 3"));
  auto e = sse::feed_line(p, "");
  ASSERT_TRUE(e);
  // Two data lines are joined by a line feed, and the space after the colon is optional and not
  // part of the data.
  EXPECT_EQ(e->data, "a\nb");
  // The name from the dropped event must not carry over to the next one.
  EXPECT_FALSE(e->event);

  // A data line at the end of the stream without a blank line is still handled.
  auto r = read(F::chat, "data: {\"choices\":[{\"delta\":{\"content\":\"z\"},\"finish_reason\":\"stop\"}]}");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.state.text, "z");
  EXPECT_EQ(r.state.finish, StreamState::Finish::stop);

  // Invalid UTF-8 is replaced, not refused.
  auto bad = read(F::ollama, "{\"message\":{\"content\":\"a\xff\"},\"done\":true}\n");
  ASSERT_TRUE(bad.result);
  // The single bad byte becomes one U+FFFD, which is three bytes long in UTF-8.
  EXPECT_EQ(bad.state.text, "a\xEF\xBF\xBD");
}

// Code words sent by the server pass into the detail as they are, while Ollama's free text is
// replaced by a fixed phrase after a match that ignores case. A filtered answer is a failure even
// though the stream itself is well formed.
TEST(StreamRead, Failures) {
  struct Case {
    const char* name;
    F format;
    // A std::string and not a literal, because the oversize row is built at run time. That row has
    // no line feed, so the cap must also hold for a line that is still growing.
    std::string bytes;
    AiFailureKind kind;
    std::optional<std::string> detail;
  } cases[] = {
      {"not json", F::anthropic, "data: {oops\n\n", AiFailureKind::bad_response, "not JSON"},
      {"ollama not json", F::ollama, "hello\n", AiFailureKind::bad_response, "not JSON"},
      {"stream error", F::anthropic, "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n",
       AiFailureKind::unavailable, "overloaded_error"},
      {"responses failed", F::responses,
       "data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"rate_limit_exceeded\"}}}\n\n",
       AiFailureKind::rate_limited, "rate_limit_exceeded"},
      {"responses incomplete", F::responses,
       "data: {\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"content_filter\"}}}\n\n",
       AiFailureKind::bad_response, "content_filter"},
      {"chat filtered", F::chat, "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"content_filter\"}]}\n\n",
       AiFailureKind::bad_response, "stopped by the server (content_filter)"},
      {"chat error member", F::chat, "data: {\"error\":{\"code\":\"server_error\"}}\n\n", AiFailureKind::unavailable,
       "server_error"},
      {"ollama missing model", F::ollama, "{\"error\":\"model \\\"x\\\" Not Found, try pulling it first\"}\n",
       AiFailureKind::model_not_found, "model not found"},
      {"gemini error", F::gemini, "data: {\"error\":{\"code\":429,\"status\":\"RESOURCE_EXHAUSTED\"}}\n\n",
       AiFailureKind::rate_limited, "RESOURCE_EXHAUSTED"},
      {"oversize line", F::ollama, std::string(engine::kLineCap + 1, 'x'), AiFailureKind::bad_response,
       "the answer is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Large pieces keep the oversize row from being cut into a huge number of tiny views.
    auto r = read(c.format, c.bytes, 65536);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), (AiFailure{c.kind, c.detail}));
  }
}

TEST(StreamRead, WholeStreamCap) {
  // Lines under the line cap, 16 MiB and more of them in all.
  std::string line = std::string(512 * 1024, ' ') + "{\"message\":{\"content\":\"\"}}\n";
  // Each line is mostly leading spaces, which JSON allows, and adds no text, so neither the line
  // cap nor the text cap can be the one that trips. No line says "done" either, so the reader has
  // no reason to stop before the total passes the limit.
  std::string all;
  while (all.size() <= engine::kStreamCap) all += line;
  auto r = read(F::ollama, all, 16384);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().detail, "the answer is too large");
}

TEST(StreamRead, TextCapAndFinish) {
  StreamState s;
  // Exactly the cap is still allowed; the next byte sets the flag and is not stored, so the text
  // never grows past kTextCap.
  append_text(s, std::string(kTextCap, 'a'));
  EXPECT_FALSE(s.too_large);
  append_text(s, "b");
  EXPECT_TRUE(s.too_large);
  EXPECT_EQ(s.text.size(), kTextCap);
  EXPECT_EQ(finish_answer(s, AiProviderId::openai).error(), (AiFailure{AiFailureKind::bad_response, "the answer is too large"}));

  // Gemini keeps reading after a finish reason; "stop" after "length" stays capped.
  auto g = read(F::chat,
                "data: {\"choices\":[{\"delta\":{\"content\":\"a\"},\"finish_reason\":\"length\"}]}\n\n"
                "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
  // Once a stream was capped, a later "stop" must not make the answer look complete.
  EXPECT_EQ(g.state.finish, StreamState::Finish::capped);
  // Some text had arrived before the cap, so the detail says "answering".
  EXPECT_EQ(finish_answer(g.state, AiProviderId::openrouter).error(),
            (AiFailure{AiFailureKind::out_of_room, "the cap was reached while answering"}));

  auto a = read(F::anthropic,
                "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n"
                "data: {\"type\":\"message_stop\"}\n\n");
  // The same cap without any text is reported as reached while thinking.
  EXPECT_EQ(finish_answer(a.state, AiProviderId::anthropic).error(),
            (AiFailure{AiFailureKind::out_of_room, "the cap was reached while thinking"}));

  // No cap is reported here, but the block never closes, so nothing is left once it is removed.
  // This counts as out_of_room and not as an empty answer.
  auto o = read(F::ollama, "{\"message\":{\"content\":\"<think>only this\"},\"done\":true}\n");
  EXPECT_EQ(finish_answer(o.state, AiProviderId::ollama).error(),
            (AiFailure{AiFailureKind::out_of_room, "only reasoning, no answer"}));

  // White space without any reasoning is a success whose text is trimmed to nothing, unlike the
  // case above.
  auto blank = read(F::ollama, "{\"message\":{\"content\":\"  \"},\"done\":true}\n");
  auto answer = finish_answer(blank.state, AiProviderId::ollama);
  ASSERT_TRUE(answer);  // callers judge a blank answer
  EXPECT_EQ(answer->text, "");
}

// A reply that arrives in one piece fills the same StreamState as a stream does, so what follows
// the reading need not know which of the two it was.
TEST(WholeReply, CustomFormats) {
  StreamState s;
  auto v = json::parse(R"({"content":[{"type":"thinking"},{"type":"text","text":"Hi"}],)"
                       R"("usage":{"input_tokens":2,"output_tokens":3},"stop_reason":"end_turn"})");
  ASSERT_TRUE(read_whole_reply(AiEndpointFormat::anthropic_messages, s, *v));
  EXPECT_EQ(s.text, "Hi");
  // The thinking block holds no text here; its type alone sets the mark.
  EXPECT_TRUE(s.saw_reasoning);
  EXPECT_EQ(s.finish, StreamState::Finish::stop);

  // The second reply needs a state of its own, since the first one already holds "Hi" and its
  // counts.
  StreamState c;
  auto w = json::parse(R"({"choices":[{"message":{"content":"Yo"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1}})");
  ASSERT_TRUE(read_whole_reply(AiEndpointFormat::openai_chat, c, *w));
  EXPECT_EQ(c.text, "Yo");
  // The usage object may be partial: the prompt count is taken although no completion count is
  // given.
  EXPECT_EQ(c.input_tokens, 1u);
}

}  // namespace
}  // namespace zazuv::engine
