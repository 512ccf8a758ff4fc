// The stream readers on a 1 MiB streamed answer of each wire format, cut
// into the 16 KiB pieces the HTTP layer hands on, beside a plain pass over
// the same pieces that only finds the line feeds (what any reader of the
// bytes must do), as a ratio. Then the round trip of a model test
// (engine::run_request: body, request, streamed answer, finishing) against
// a loopback fake, beside `curl` posting the same body, less curl's own
// start-up.
//
//   bench_ai RUNS

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/timing.hpp"
#include "core/ai/engine/driver.hpp"
#include "core/ai/engine/request_body.hpp"
#include "core/ai/engine/stream.hpp"

// Builds synthetic answers whose sizes are known, feeds them to the stream readers and prints each
// time as a ratio to a cheaper or outside peer. For each wire format, one event is repeated up to
// 1 MiB, closed with that format's ending and cut into views that the reader and a line-feed count
// both walk. The second half starts a local HTTP server on its own thread, sends it one request
// through the engine, then has curl post the body the engine builds for that request. Each half
// makes one untimed run first, so a broken setup stops the program before a figure is printed.
extern char** environ;

namespace {

using namespace zazuv;

constexpr std::size_t kAnswer = 1u << 20;

// A piece of answer text with some non-ASCII and characters to escape.
const std::string kWord = "a few words of the answer, caf\u00e9 \\\"quoted\\\" ";

// Wraps text in one delta event of the format. The text goes between JSON quotes as it stands, so
// it must already be escaped, as kWord is. Gemini's events end in CRLF pairs and Ollama's are bare
// JSON lines without a data prefix, so both kinds of framing are read.
std::string event(StreamFormat f, const std::string& text) {
  switch (f) {
    case StreamFormat::anthropic:
      return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" + text + "\"}}\n\n";
    case StreamFormat::responses:
      return "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"" + text + "\"}\n\n";
    case StreamFormat::gemini:
      return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + text + "\"}],\"role\":\"model\"}}]}\r\n\r\n";
    case StreamFormat::chat:
      return "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
    case StreamFormat::ollama:
      return "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"" + text + "\"},\"done\":false}\n";
  }
  return {};
}

// The ending that must set state.done in the reader; main treats a stream that stops without it as
// failed.
std::string last(StreamFormat f) {
  switch (f) {
    case StreamFormat::anthropic: return "data: {\"type\":\"message_stop\"}\n\n";
    case StreamFormat::responses: return "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"output_tokens\":9}}}\n\n";
    case StreamFormat::gemini: return "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}\n\n";
    case StreamFormat::chat: return "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    case StreamFormat::ollama: return "{\"message\":{\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n";
  }
  return {};
}

// The loop stops at the first event that reaches kAnswer, so the result exceeds 1 MiB by less than
// one event plus the ending.
std::string stream_of(StreamFormat f) {
  std::string out;
  while (out.size() < kAnswer) out += event(f, kWord);
  return out + last(f);
}

// The views point into all, which must outlive them. Cuts ignore event borders, so a reader has to
// carry a partial line from one piece to the next. Each format's stream gives 64 full pieces and
// one short one, which substr clamps to what is left.
std::vector<std::string_view> pieces(const std::string& all) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < all.size(); i += 16'384) out.push_back(std::string_view(all).substr(i, 16'384));
  return out;
}

void run_curl(const std::string& url, const std::string& body_file) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string data = "@" + body_file;
  // These strings own the writable characters that args points to, so they must live until the
  // spawn has been made.
  std::string a[] = {"curl", "-s", "-N", "-o", "/dev/null", "-H", "content-type: application/json", "--data-binary", data, url};
  char* args[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(), a[6].data(),
                  a[7].data(), a[8].data(), a[9].data(), nullptr};
  pid_t pid = -1;
  int status = 0;
  // posix_spawnp returns an error number, not -1, hence the test against 0. Waiting for the child
  // puts curl's whole life inside the timed call, and a failed run ends the program rather than
  // giving a short time.
  if (::posix_spawnp(&pid, "curl", &actions, nullptr, args, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ai: curl did not run\n");
    std::exit(1);
  }
  ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  // The reader is chosen by wire format but finish_answer by provider, so each row pairs a format
  // with a provider to finish it for.
  const struct {
    StreamFormat format;
    AiProviderId provider;
    const char* name;
  } formats[] = {{StreamFormat::anthropic, AiProviderId::anthropic, "Anthropic messages"},
                 {StreamFormat::responses, AiProviderId::openai, "OpenAI Responses"},
                 {StreamFormat::gemini, AiProviderId::gemini, "Gemini"},
                 {StreamFormat::chat, AiProviderId::openrouter, "chat completions"},
                 {StreamFormat::ollama, AiProviderId::ollama, "Ollama NDJSON"}};
  for (const auto& f : formats) {
    const std::string all = stream_of(f.format);
    const auto parts = pieces(all);
    std::size_t text = 0;
    auto ours = [&] {
      // A fresh state for each run; one left over would already be done and hold the previous
      // text.
      StreamState state;
      if (!engine::read_bytes(parts, f.format, state) || !state.done) {
        std::fprintf(stderr, "ai: the %s stream did not read\n", f.name);
        std::exit(1);
      }
      auto answer = engine::finish_answer(state, f.provider);
      // A failed finish counts as 0 bytes, which the size check after the first run turns into an
      // error.
      text = answer ? answer->text.size() : 0;
    };
    std::size_t lines = 0;
    auto plain = [&] {
      // Reset on each run, so that the printed count is that of one pass and not the sum over all
      // runs.
      lines = 0;
      for (auto p : parts)
        for (const char* at = p.data(); (at = static_cast<const char*>(std::memchr(at, '\n', p.data() + p.size() - at)));
             ++at)
          ++lines;
    };
    ours();
    // Guards against a reader that reaches the end but drops text. An Anthropic event is 159 bytes
    // for 42 bytes of decoded text, about 26%, the lowest share of the five formats, so a full
    // answer lies well above this eighth.
    if (text < kAnswer / 8) {
      std::fprintf(stderr, "ai: the %s answer holds %zu bytes\n", f.name, text);
      return 1;
    }
    const double ours_ms = bench::best_ms(runs, ours);
    // The floor keeps the ratio finite when the pass is too short to measure.
    const double plain_ms = std::max(bench::best_ms(runs, plain), 0.001);
    std::printf("1 MiB streamed answer, %s (%zu bytes, %zu lines): ours %.2f ms, a pass over the bytes %.3f ms, ratio %.1f\n",
                f.name, all.size(), lines, ours_ms, plain_ms, ours_ms / plain_ms);
  }

  // The round trip of a model test against a loopback fake.
  const std::string answer = event(StreamFormat::anthropic, "OK") +
                             last(StreamFormat::anthropic);
  httplib::Server server;
  server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(answer, "text/event-stream");
  });
  // Takes the same post but answers with nothing, so a run against it costs curl's process start,
  // connection and upload.
  server.Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  // Binding before the thread starts makes the port known here; the wait below then holds back the
  // first request until the server is running.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto http = std::make_shared<AiHttp>();
  // All six entries lead to the fake, so whichever one the provider uses stays on this machine.
  http->endpoints = {base, base, base, base, base, base};
  ModelTarget target;
  target.provider = AiProviderId::anthropic;
  target.transport = http;
  target.credential = [] { return AiExpected<std::string>("bench-key"); };
  target.context_window = 200'000;
  ModelPrompt prompt;
  prompt.model = "claude-haiku-4-5";
  prompt.instructions = "Reply with the single word OK.";
  prompt.text = "Are you there?";
  prompt.max_output = 16;
  CancelFlag never;
  bool ok = true;
  // Once a request has failed, ok stays false and later calls skip the request.
  auto test = [&] { ok = ok && engine::run_request(target, prompt, never).has_value(); };
  test();
  if (!ok) {
    std::fprintf(stderr, "ai: the test request failed\n");
    return 1;
  }
  const std::string body_file = "/tmp/zazuv-bench-ai-body.json";
  {
    // Built from the same target and prompt as the engine's own request, so that curl posts a
    // matching body.
    auto req = engine::build_request(target, prompt, "bench-key", RequestStep{});
    std::FILE* out = std::fopen(body_file.c_str(), "wb");
    auto text = req.body_text();
    std::fwrite(text.data(), 1, text.size(), out);
    // Closing flushes the body to disk before curl opens the file.
    std::fclose(out);
  }
  const double ours_ms = bench::best_ms(runs, test);
  const double curl_ms = bench::best_ms(runs, [&] { run_curl(base + "/v1/messages", body_file); });
  const double start_ms = bench::best_ms(runs, [&] { run_curl(base + "/empty", body_file); });
  // For example, 9 ms against the answer and 7 ms against /empty leave 2 ms as the peer's time.
  const double peer_ms = std::max(curl_ms - start_ms, 0.001);
  std::printf("model test round trip over loopback HTTP: ours %.2f ms, curl %.2f ms (%.2f less %.2f start-up), ratio %.2f\n",
              ours_ms, peer_ms, curl_ms, start_ms, ours_ms / peer_ms);
  std::remove(body_file.c_str());
  // The thread sits in listen_after_bind until the server is stopped, so joining first would wait
  // forever.
  server.stop();
  thread.join();
  return 0;
}
