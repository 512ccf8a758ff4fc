/*
 * Turns the bytes of a model's reply into a StreamState and that state into the final answer or
 * failure. Bytes are cut into lines, lines are assembled into events (or, for Ollama, taken as one
 * JSON object per line), and the JSON goes to the handler of the wire format. read_stream and
 * read_bytes drive this loop and keep the line buffer and the pending event for a single reply.
 * The handlers share only the StreamState: they add text, overwrite token counts and record how
 * the reply ended. finish_answer must run last, since it alone judges the text size, the cap and
 * missing answers.
 */
#include "core/ai/engine/stream.hpp"

#include <fmt/format.h>

#include "base/json/parse.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/engine/reasoning.hpp"

namespace zazuv {
namespace sse {
namespace {

// Invalid UTF-8 becomes U+FFFD.
std::string decode_line(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The leading bits give the sequence length: 110 means two bytes, 1110 three, 11110 four.
    // Anything else, such as a stray continuation byte, gives 0 and is replaced. A sequence
    // running past the end of the line is also refused here, before the loop reads its bytes.
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    // The payload bits of the lead byte start the code point and each continuation byte adds six
    // more. E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
      // decodes to 0, below 0x80, and is refused as overlong. Surrogates and values above 0x10FFFF
      // are refused as well.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped after a bad sequence, so decoding picks up again at the next
      // byte. C0 80 therefore yields two replacement characters, and a valid character right after
      // a broken lead byte is kept.
      ++i;
    }
  }
  return out;
}

// Drops a single carriage return, so CRLF and LF streams give the same lines. Decoding waits until
// the line is whole: a character split between two network pieces has been joined in partial by
// then.
void end_line(LineBuffer& buf, std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  buf.lines.push_back(decode_line(raw));
}

}  // namespace

// Cuts at line feeds on raw bytes, which is sound because 0x0A never occurs inside a multi-byte
// UTF-8 sequence. With partial holding "da", the piece "ta: x\ny" completes the line "data: x" and
// leaves "y" in partial. A piece may complete many lines or none.
void push_bytes(LineBuffer& buf, std::string_view bytes) {
  buf.received += bytes.size();
  for (;;) {
    auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) break;
    // With nothing carried over, the line is decoded straight from the piece, without a copy
    // through partial.
    if (buf.partial.empty()) {
      end_line(buf, bytes.substr(0, nl));
    } else {
      buf.partial.append(bytes.substr(0, nl));
      end_line(buf, buf.partial);
      buf.partial.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
  buf.partial.append(bytes);
}

// Needed only at the end of the input, for a last line without a line feed. With an empty partial
// no line is added, so an input ending in a line feed gets no extra blank line from here.
void flush_line(LineBuffer& buf) {
  if (buf.partial.empty()) return;
  end_line(buf, buf.partial);
  buf.partial.clear();
}

// Joins the data lines with line feeds between them and none at the end: "a" and "b" give "a\nb".
// Without a data line there is no event, but a single empty data line does give one with empty
// data.
std::optional<SseEvent> dispatch(Pending& pending) {
  std::optional<SseEvent> out;
  if (!pending.lines.empty()) {
    SseEvent e;
    e.event = std::move(pending.name);
    for (std::size_t i = 0; i < pending.lines.size(); ++i) {
      if (i) e.data += '\n';
      e.data += pending.lines[i];
    }
    out = std::move(e);
  }
  // The reset also happens when no event came out; otherwise the name of an event without data
  // would stick to the next one. It also brings the moved-from name back to a defined empty state.
  pending = {};
  return out;
}

std::optional<SseEvent> feed_line(Pending& pending, std::string_view line) {
  if (line.empty()) return dispatch(pending);
  // A line starting with a colon is a comment in server-sent events, often a keep-alive, and
  // leaves the pending event as it is.
  if (line.front() == ':') return std::nullopt;
  auto colon = line.find(':');
  // Without a colon, find gives npos and substr takes the whole line as the field name, with an
  // empty value.
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
  // Only one space after the colon belongs to the syntax; further ones are data. "data:  x" gives
  // " x". Fields other than event and data are ignored.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") pending.name = std::string(value);
  else if (field == "data") pending.lines.emplace_back(value);
  return std::nullopt;
}

}  // namespace sse

namespace engine {
namespace {

using Finish = StreamState::Finish;

std::unexpected<AiFailure> fail(AiFailureKind kind, std::string detail) {
  return std::unexpected(ai_failure(kind, std::move(detail)));
}

// Lookup that tolerates a value of another JSON type, so the handlers can walk unexpected replies
// without checking each level first. The pointer refers into v and is valid only as long as v is.
const json::Value* at(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

const json::Value* first_of(const json::Value* v, std::string_view key) {
  const json::Value* arr = v ? at(*v, key) : nullptr;
  if (!arr || !arr->is_array() || arr->as_array().empty()) return nullptr;
  return &arr->as_array().front();
}

// Missing values, negative numbers, fractions and non-numbers count as 0; larger values are
// clamped to 0xFFFFFFFF instead of wrapping.
std::uint32_t u32_of(const json::Value* v) {
  if (!v || !v->is_number() || v->as_number().kind() != json::Number::Kind::UInt) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->as_number().as_uint(), 0xFFFFFFFFu));
}

bool nonempty_string(const json::Value* v) { return v && v->is_string() && !v->as_string().empty(); }

std::uint32_t sat(std::uint64_t a) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 0xFFFFFFFFu)); }

AiResult chat_finish(StreamState& state, const json::Value* reason) {
  // Chunks in the middle of a stream carry a null reason or none, which leaves the state alone.
  if (!reason || !reason->is_string()) return {};
  const auto& r = reason->as_string();
  if (r == "length") {
    state.finish = Finish::capped;
  } else if (r == "content_filter" || r == "error" || r == "abort") {
    // These reasons fail the whole reply, even when text has already arrived.
    return fail(AiFailureKind::bad_response, fmt::format("stopped by the server ({})", r));
  } else if (state.finish != Finish::capped) {
    state.finish = Finish::stop;
  }
  return {};
}

void chat_usage(StreamState& state, const json::Value& v) {
  const auto* usage = at(v, "usage");
  // A null or missing usage keeps the counts already read. A usage object replaces all three, and
  // a key it lacks becomes 0.
  if (!usage || !usage->is_object()) return;
  state.input_tokens = json_u32_at(*usage, {"prompt_tokens"});
  state.output_tokens = json_u32_at(*usage, {"completion_tokens"});
  state.cached_tokens = json_u32_at(*usage, {"prompt_tokens_details", "cached_tokens"});
}

void anthropic_usage(StreamState& state, const json::Value& usage) {
  std::uint64_t read = json_u32_at(usage, {"cache_read_input_tokens"});
  // The input total is the sum of plain input, cache reads and cache writes: 10, 100 and 5 give
  // 115 input tokens, 100 of them cached. The sum is made in 64 bits so that it clamps instead of
  // wrapping.
  state.input_tokens = sat(std::uint64_t(json_u32_at(usage, {"input_tokens"})) + read +
                           json_u32_at(usage, {"cache_creation_input_tokens"}));
  state.cached_tokens = static_cast<std::uint32_t>(read);
}

AiResult dispatch_event(StreamFormat format, StreamState& state, const json::Value& v) {
  switch (format) {
    case StreamFormat::responses: return on_responses_event(state, v);
    case StreamFormat::anthropic: return on_anthropic_event(state, v);
    case StreamFormat::gemini: return on_gemini_chunk(state, v);
    case StreamFormat::chat: return on_chat_chunk(state, v);
    case StreamFormat::ollama: return on_ollama_line(state, v);
  }
  return {};
}

bool is_blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Has to run after each push_bytes and before drain, so an oversized piece is refused before its
// lines are parsed. kStreamCap counts raw bytes over the whole reply; kLineCap applies to the
// unfinished line carried to the next piece. Reaching a limit exactly is still allowed.
AiResult check_caps(const sse::LineBuffer& buf) {
  if (buf.received > kStreamCap || buf.partial.size() > kLineCap)
    return fail(AiFailureKind::bad_response, std::string(http::kTooLarge));
  return {};
}

// Handles the buffered complete lines; true when the read is complete.
AiExpected<bool> drain(sse::LineBuffer& buf, StreamFormat format, StreamState& state, sse::Pending& pending) {
  for (std::size_t i = 0; i < buf.lines.size(); ++i) {
    auto r = handle_line(format, state, pending, buf.lines[i]);
    if (!r) return std::unexpected(r.error());
    if (*r == LineOutcome::complete) {
      // Lines after the one that completed the reply are dropped unread.
      buf.lines.clear();
      return true;
    }
  }
  buf.lines.clear();
  return false;
}

AiResult end_of_stream(sse::LineBuffer& buf, StreamFormat format, StreamState& state, sse::Pending& pending) {
  sse::flush_line(buf);
  // The added empty line dispatches an event whose closing blank line never came. For Ollama it
  // does nothing, since handle_line skips blank lines.
  buf.lines.emplace_back();
  // Success is reported whether or not a line completed the reply; state.done tells if an end
  // marker was seen.
  auto r = drain(buf, format, state, pending);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

StreamFormat stream_format(AiProviderId provider, AiEndpointFormat custom_format) {
  switch (provider) {
    case AiProviderId::openai:
    case AiProviderId::chatgpt: return StreamFormat::responses;
    case AiProviderId::anthropic: return StreamFormat::anthropic;
    case AiProviderId::gemini: return StreamFormat::gemini;
    case AiProviderId::openrouter: return StreamFormat::chat;
    case AiProviderId::ollama: return StreamFormat::ollama;
    case AiProviderId::custom:
      // For a custom endpoint every format except anthropic_messages is read as chat completions.
      return custom_format == AiEndpointFormat::anthropic_messages ? StreamFormat::anthropic : StreamFormat::chat;
  }
  return StreamFormat::chat;
}

// Walks the keys one object level at a time. The result is 0 for a missing step as well as for a
// real zero, so a caller that must tell them apart has to look the key up first, as the
// message_delta branch does.
std::uint32_t json_u32_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = &value;
  for (auto key : path) {
    v = at(*v, key);
    if (!v) return 0;
  }
  return u32_of(v);
}

// Unlike json_u32_at, this separates a missing or non-string value (nullopt) from an empty string.
std::optional<std::string> json_str_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = &value;
  for (auto key : path) {
    v = at(*v, key);
    if (!v) return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  return v->as_string();
}

void append_text(StreamState& state, std::string_view piece) {
  if (state.text.size() + piece.size() > kTextCap) {
    // Only sets a flag, so the handlers need no failure path here and reading goes on. The flag is
    // never cleared in this code, and finish_answer rejects the reply because of it; the text is
    // incomplete from here on.
    state.too_large = true;
    return;
  }
  state.text.append(piece);
}

std::string parts_text(const json::Value::Array& parts) {
  std::string out;
  for (const auto& p : parts) {
    const auto* type = at(p, "type");
    const auto* text = at(p, "text");
    if (type && type->is_string() && type->as_string() == "text" && text && text->is_string()) out += text->as_string();
  }
  return out;
}

// Chat content may be a plain string, a list of typed parts or a bare number. Null, booleans and
// objects give an empty string, so a chunk with null content adds nothing.
std::string content_text(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_array()) return parts_text(value.as_array());
  if (value.is_number()) {
    const auto& n = value.as_number();
    switch (n.kind()) {
      case json::Number::Kind::UInt: return std::to_string(n.as_uint());
      case json::Number::Kind::Int: return std::to_string(n.as_int());
      case json::Number::Kind::Float: {
        std::string s;
        json::append_number(s, n.as_double());
        return s;
      }
    }
  }
  return {};
}

AiResult on_responses_event(StreamState& state, const json::Value& v) {
  auto type = json_str_at(v, {"type"}).value_or("");
  if (type == "response.output_text.delta") {
    if (auto d = json_str_at(v, {"delta"})) append_text(state, *d);
  } else if (type == "response.completed") {
    // This event sets all the counts at once; no earlier event of this format touches them.
    state.input_tokens = json_u32_at(v, {"response", "usage", "input_tokens"});
    state.output_tokens = json_u32_at(v, {"response", "usage", "output_tokens"});
    state.cached_tokens = json_u32_at(v, {"response", "usage", "input_tokens_details", "cached_tokens"});
    state.finish = Finish::stop;
    state.done = true;
  } else if (type == "response.failed") {
    const auto* response = at(v, "response");
    // The error details are looked for inside the response object, so that is passed on rather
    // than the surrounding event.
    return std::unexpected(http::classify_stream_error(response ? *response : json::Value()));
  } else if (type == "response.incomplete") {
    auto reason = json_str_at(v, {"response", "incomplete_details", "reason"}).value_or("incomplete");
    // Of the incomplete reasons only max_output_tokens is an ordinary end by the cap. Any other
    // one fails with the reason itself as the detail.
    if (reason != "max_output_tokens") return fail(AiFailureKind::bad_response, reason);
    state.output_tokens = json_u32_at(v, {"response", "usage", "output_tokens"});
    state.finish = Finish::capped;
    state.done = true;
  } else if (type == "error") {
    return std::unexpected(http::classify_stream_error(v));
  } else if (type.starts_with("response.reasoning")) {
    state.saw_reasoning = true;
  }
  return {};
}

AiResult on_anthropic_event(StreamState& state, const json::Value& v) {
  auto type = json_str_at(v, {"type"}).value_or("");
  if (type == "message_start") {
    if (const auto* msg = at(v, "message"))
      if (const auto* usage = at(*msg, "usage")) {
        anthropic_usage(state, *usage);
        state.output_tokens = json_u32_at(*usage, {"output_tokens"});
      }
  } else if (type == "content_block_start") {
    auto t = json_str_at(v, {"content_block", "type"}).value_or("");
    if (t == "thinking" || t == "redacted_thinking") state.saw_reasoning = true;
  } else if (type == "content_block_delta") {
    auto t = json_str_at(v, {"delta", "type"}).value_or("");
    if (t == "text_delta") {
      if (auto text = json_str_at(v, {"delta", "text"})) append_text(state, *text);
    } else if (t == "thinking_delta" || t == "signature_delta") {
      state.saw_reasoning = true;
    }
  } else if (type == "message_delta") {
    // Replaces the count from message_start instead of adding to it. The key is checked first
    // because json_u32_at would give 0 for a missing one and wipe the earlier count.
    if (const auto* usage = at(v, "usage"); usage && at(*usage, "output_tokens"))
      state.output_tokens = json_u32_at(*usage, {"output_tokens"});
    if (const auto* delta = at(v, "delta"); delta && at(*delta, "stop_reason")) {
      auto r = json_str_at(*delta, {"stop_reason"}).value_or("");
      state.finish = (r == "max_tokens" || r == "model_context_window_exceeded") ? Finish::capped : Finish::stop;
    }
  } else if (type == "message_stop") {
    state.done = true;
  } else if (type == "error") {
    return std::unexpected(http::classify_stream_error(v));
  }
  return {};
}

AiResult on_gemini_chunk(StreamState& state, const json::Value& v) {
  if (at(v, "error")) return std::unexpected(http::classify_stream_error(v));
  const json::Value* cand = first_of(&v, "candidates");
  if (cand) {
    if (const auto* content = at(*cand, "content"))
      if (const auto* parts = at(*content, "parts"); parts && parts->is_array())
        for (const auto& p : parts->as_array()) {
          const auto* thought = at(p, "thought");
          // Parts marked as thought are noted but kept out of the answer text.
          if (thought && thought->is_bool() && thought->as_bool()) {
            state.saw_reasoning = true;
          } else if (const auto* t = at(p, "text"); t && t->is_string()) {
            append_text(state, t->as_string());
          }
        }
  }
  // Read outside the candidate branch, so a chunk holding only usage still updates the counts.
  // Thinking tokens count as output: 50 for the candidates and 200 for thoughts give 250.
  if (const auto* usage = at(v, "usageMetadata")) {
    state.input_tokens = json_u32_at(*usage, {"promptTokenCount"});
    state.output_tokens = sat(std::uint64_t(json_u32_at(*usage, {"candidatesTokenCount"})) +
                              json_u32_at(*usage, {"thoughtsTokenCount"}));
    state.cached_tokens = json_u32_at(*usage, {"cachedContentTokenCount"});
  }
  if (cand)
    if (const auto* fr = at(*cand, "finishReason"); fr && fr->is_string()) {
      state.finish = fr->as_string() == "MAX_TOKENS" ? Finish::capped : Finish::stop;
      // Does not end the reading by itself: handle_line still answers more for this format, so
      // later chunks can bring in their usage.
      state.done = true;
    }
  return {};
}

AiResult on_chat_chunk(StreamState& state, const json::Value& v) {
  // A null error key is not an error here, unlike in the Gemini and Ollama handlers, which react
  // to the key alone.
  if (const auto* err = at(v, "error"); err && !err->is_null()) return std::unexpected(http::classify_stream_error(v));
  const json::Value* choice = first_of(&v, "choices");
  const json::Value* delta = choice ? at(*choice, "delta") : nullptr;
  if (delta) {
    if (const auto* c = at(*delta, "content")) append_text(state, content_text(*c));
    const auto* details = at(*delta, "reasoning_details");
    if (nonempty_string(at(*delta, "reasoning")) || nonempty_string(at(*delta, "reasoning_content")) ||
        (details && details->is_array() && !details->as_array().empty()))
      state.saw_reasoning = true;
  }
  // The text is taken first, so a chunk with both content and a finish reason loses nothing. The
  // finish reason does not set done: reading goes on to "[DONE]" or the end of the stream, and a
  // usage chunk sent after the last choice is still counted.
  if (choice)
    if (auto r = chat_finish(state, at(*choice, "finish_reason")); !r) return r;
  chat_usage(state, v);
  return {};
}

AiResult on_ollama_line(StreamState& state, const json::Value& v) {
  if (const auto* err = at(v, "error")) {
    std::string text = err->is_string() ? err->as_string() : std::string();
    // Lowers ASCII letters only, enough to find "not found" in any casing. Such an error becomes
    // model_not_found; the rest go to the general classification.
    for (auto& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text.find("not found") != std::string::npos) return fail(AiFailureKind::model_not_found, "model not found");
    return std::unexpected(http::classify_stream_error(v));
  }
  if (const auto* msg = at(v, "message")) {
    if (auto c = json_str_at(*msg, {"content"})) append_text(state, *c);
    if (nonempty_string(at(*msg, "thinking"))) state.saw_reasoning = true;
  }
  // The counts come with the closing line. Its message was handled above, so text on that same
  // line is kept.
  if (const auto* done = at(v, "done"); done && done->is_bool() && done->as_bool()) {
    state.input_tokens = json_u32_at(v, {"prompt_eval_count"});
    state.output_tokens = json_u32_at(v, {"eval_count"});
    state.cached_tokens = 0;
    state.finish = json_str_at(v, {"done_reason"}).value_or("") == "length" ? Finish::capped : Finish::stop;
    state.done = true;
  }
  return {};
}

// Fills the same state fields as the stream handlers, so finish_answer can judge both kinds of
// reply alike. done is left untouched.
AiResult read_whole_reply(AiEndpointFormat format, StreamState& state, const json::Value& v) {
  if (const auto* err = at(v, "error"); err && !err->is_null()) return std::unexpected(http::classify_stream_error(v));
  if (format == AiEndpointFormat::anthropic_messages) {
    if (const auto* content = at(v, "content"); content && content->is_array())
      for (const auto& block : content->as_array()) {
        auto t = json_str_at(block, {"type"}).value_or("");
        if (t == "text") {
          if (auto text = json_str_at(block, {"text"})) append_text(state, *text);
        } else if (t == "thinking" || t == "redacted_thinking") {
          state.saw_reasoning = true;
        }
      }
    if (const auto* usage = at(v, "usage")) {
      anthropic_usage(state, *usage);
      state.output_tokens = json_u32_at(*usage, {"output_tokens"});
    }
    // A null stop reason leaves finish at none; any other value sets it, and one that is not a
    // string counts as a normal stop.
    if (const auto* r = at(v, "stop_reason"); r && !r->is_null()) {
      auto s = r->is_string() ? r->as_string() : std::string();
      state.finish = (s == "max_tokens" || s == "model_context_window_exceeded") ? Finish::capped : Finish::stop;
    }
    return {};
  }
  const json::Value* choice = first_of(&v, "choices");
  const json::Value* message = choice ? at(*choice, "message") : nullptr;
  if (message) {
    if (const auto* c = at(*message, "content")) append_text(state, content_text(*c));
    if (nonempty_string(at(*message, "reasoning_content"))) state.saw_reasoning = true;
  }
  chat_usage(state, v);
  if (choice)
    if (auto r = chat_finish(state, at(*choice, "finish_reason")); !r) return r;
  return {};
}

AiExpected<LineOutcome> handle_line(StreamFormat format, StreamState& state, sse::Pending& pending,
                                    std::string_view line) {
  if (format == StreamFormat::ollama) {
    auto t = trim_ws(line);
    // Blank lines are skipped before parsing, including the one end_of_stream appends.
    if (t.empty()) return LineOutcome::more;
    auto v = json::parse(t);
    if (!v) return fail(AiFailureKind::bad_response, "not JSON");
    if (auto r = on_ollama_line(state, *v); !r) return std::unexpected(r.error());
    return state.done ? LineOutcome::complete : LineOutcome::more;
  }
  auto event = sse::feed_line(pending, line);
  if (!event) return LineOutcome::more;
  // The chat end marker is not JSON, so it must be compared before the parse.
  if (event->data == "[DONE]") {
    state.done = true;
    return LineOutcome::complete;
  }
  auto v = json::parse(event->data);
  if (!v) return fail(AiFailureKind::bad_response, "not JSON");
  if (auto r = dispatch_event(format, state, *v); !r) return std::unexpected(r.error());
  // A Gemini stream is read until it ends or "[DONE]" arrives, even after a finish reason set
  // done.
  if (format == StreamFormat::gemini) return LineOutcome::more;
  return state.done ? LineOutcome::complete : LineOutcome::more;
}

AiResult read_stream(http::AiStream& stream, const CancelFlag& cancel, StreamFormat format, StreamState& state) {
  sse::LineBuffer buf;
  sse::Pending pending;
  for (;;) {
    auto piece = http::next_chunk(stream, cancel);
    if (!piece) return std::unexpected(piece.error());
    // An empty optional inside a successful result means that the stream has ended, while a failed
    // result is an error or a cancellation passed on as it is.
    if (!*piece) return end_of_stream(buf, format, state, pending);
    sse::push_bytes(buf, **piece);
    if (auto c = check_caps(buf); !c) return c;
    auto r = drain(buf, format, state, pending);
    if (!r) return std::unexpected(r.error());
    // Returns as soon as the reply is complete, without waiting for the server to close the
    // connection.
    if (*r) return {};
  }
}

AiResult read_bytes(std::span<const std::string_view> pieces, StreamFormat format, StreamState& state) {
  sse::LineBuffer buf;
  sse::Pending pending;
  for (auto piece : pieces) {
    sse::push_bytes(buf, piece);
    if (auto c = check_caps(buf); !c) return c;
    auto r = drain(buf, format, state, pending);
    if (!r) return std::unexpected(r.error());
    if (*r) return {};
  }
  return end_of_stream(buf, format, state, pending);
}

AiExpected<ModelAnswer> finish_answer(StreamState& state, AiProviderId provider) {
  if (state.too_large) return fail(AiFailureKind::bad_response, std::string(http::kTooLarge));
  // Ollama and custom endpoints get the lenient form of the reasoning removal; for the other
  // providers the flag is false.
  bool lenient = provider == AiProviderId::ollama || provider == AiProviderId::custom;
  // A view into state.text without its leading white space. It is used again at the end of the
  // method, so state.text must stay unchanged until then.
  std::string_view received = state.text;
  while (!received.empty() && (received.front() == ' ' || received.front() == '\t' || received.front() == '\n' ||
                               received.front() == '\r' || received.front() == '\f' || received.front() == '\v'))
    received.remove_prefix(1);
  std::string stripped = reasoning::strip_think(state.text, lenient);
  // A removed reasoning block takes the white space after it along.
  if (stripped.size() != received.size()) {
    std::size_t lead = 0;
    while (lead < stripped.size() && (stripped[lead] == ' ' || stripped[lead] == '\t' || stripped[lead] == '\n' ||
                                      stripped[lead] == '\r' || stripped[lead] == '\f' || stripped[lead] == '\v'))
      ++lead;
    stripped.erase(0, lead);
  }
  bool blank = is_blank(stripped);
  // Checked before the text is returned, so an answer cut off by the cap is never handed on as a
  // whole one. The detail tells whether any answer text had begun.
  if (state.finish == Finish::capped) {
    http::log_line(fmt::format("reply cut by its cap ({} output tokens{})", state.output_tokens, blank ? ", no answer" : ""));
    return fail(AiFailureKind::out_of_room,
                blank ? "the cap was reached while thinking" : "the cap was reached while answering");
  }
  if (!blank) return ModelAnswer{std::move(stripped), state.input_tokens, state.output_tokens, state.cached_tokens};
  // Nothing but reasoning arrived, seen either through the state flag or as a think tag opening
  // the text. A blank reply with neither sign is returned below as a successful, blank answer.
  if (state.saw_reasoning || received.starts_with("<think>"))
    return fail(AiFailureKind::out_of_room, "only reasoning, no answer");
  return ModelAnswer{std::move(stripped), state.input_tokens, state.output_tokens, state.cached_tokens};
}

}  // namespace engine
}  // namespace zazuv
