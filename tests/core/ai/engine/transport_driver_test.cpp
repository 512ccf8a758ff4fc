// The AI HTTP layer and the request driver against fake servers on
// loopback, with short time limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/driver.hpp"
#include "support/net/fake_server.hpp"
#include "support/net/test_settings.hpp"

namespace zazuv {
namespace {

using namespace std::chrono_literals;
using testing::net::FakeServer;

// Limits small enough that a test which waits for one to run out costs a fraction of a second.
// Fields not set here keep the defaults of AiTimings.
AiTimings fast() {
  AiTimings t;
  t.connect = 2s;
  t.first_byte = 300ms;
  t.cloud_total = 5s;
  t.cloud_idle = 300ms;
  // The longest Retry-After the driver waits out in these tests: 1 and 2 seconds are within it, 30
  // is not.
  t.retry_max = 2s;
  return t;
}

// Gives all six endpoints the same base, so a request lands on one fake server whichever provider
// the target names, and only the path tells the requests apart.
std::shared_ptr<AiHttp> http_to(const std::string& base, AiTimings timings = fast()) {
  auto h = std::make_shared<AiHttp>();
  h->endpoints = {base, base, base, base, base, base};
  h->timings = timings;
  return h;
}

AiRequest get(std::string url) {
  AiRequest r;
  r.url = std::move(url);
  return r;
}

// A listening socket that never accepts: connections complete, nothing answers.
struct SilentPort {
  int fd = -1;
  int port = 0;
  // The address starts zeroed, so the port asked for is 0 and the kernel picks a free one, which
  // keeps parallel test runs from colliding. After listen the kernel completes handshakes by
  // itself up to the backlog, so a client gets past its connect limit and then waits for a first
  // byte.
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    // In and out: getsockname needs the buffer size on entry and writes back the real length. The
    // port is known only after this call.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd); }
};

// Requests run one after another through a single AiHttp, each made to end for a different reason.
// The order matters for the flag: the slow download sets cancel for good, so the requests after it
// use a fresh one.
TEST(AiTransport, TimeLimitsCancelAndCaps) {
  SilentPort silent;
  FakeServer fake;
  fake.stall("/stall", "head");
  fake.slow("/slow", "text/plain", 1'000'000, 100, 5ms);
  fake.answer("/exact", 200, std::string(1000, 'a'));
  fake.redirect("/moved", 302, "/elsewhere");
  fake.start();
  auto http = http_to(fake.url(""));
  CancelFlag cancel;

  auto start = std::chrono::steady_clock::now();
  // The connection succeeds, so the first_byte limit of 300 ms must end this wait. The upper bound
  // of 3 s shows that it was not the 5 s passed here.
  auto never = http::send_request(*http, get("http://127.0.0.1:" + std::to_string(silent.port) + "/"), 5s);
  EXPECT_EQ(http::await_head(never, cancel).error(), ai_failure(AiFailureKind::timeout));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);

  // The head does arrive, so await_head succeeds and the timeout has to come from reading the
  // body.
  auto stalled = http::send_request(*http, get(fake.url("/stall")), 300ms);
  ASSERT_TRUE(http::await_head(stalled, cancel));
  EXPECT_EQ(http::read_body_capped(stalled, cancel, 100).error(), ai_failure(AiFailureKind::timeout));

  auto slow = http::send_request(*http, get(fake.url("/slow")), 5s);
  ASSERT_TRUE(http::await_head(slow, cancel));
  // Taking one chunk first proves that the body was flowing before the cancel.
  ASSERT_TRUE(http::next_chunk(slow, cancel));
  // The thread is detached and holds its own copy of the flag, so it refers to no local of the
  // test. Setting the copy must be seen through the original, since that is the one the read below
  // is given.
  std::thread([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c.set();
  }).detach();
  auto before = std::chrono::steady_clock::now();
  // The cap is set very high so that cancellation, not size, is what ends this read.
  auto cut = http::read_body_capped(slow, cancel, 10'000'000);
  EXPECT_EQ(cut.error(), ai_failure(AiFailureKind::cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  CancelFlag fresh;
  auto exact = http::send_request(*http, get(fake.url("/exact")), 5s);
  ASSERT_TRUE(http::await_head(exact, fresh));
  // The cap is inclusive: 1000 bytes pass a cap of 1000, and the same answer fails below with a
  // cap of 999 instead of being cut short.
  EXPECT_EQ(http::read_body_capped(exact, fresh, 1000).value().size(), 1000u);
  auto over = http::send_request(*http, get(fake.url("/exact")), 5s);
  ASSERT_TRUE(http::await_head(over, fresh));
  EXPECT_EQ(http::read_body_capped(over, fresh, 999).error(),
            ai_failure(AiFailureKind::bad_response, "the answer is too large"));

  auto moved = http::send_request(*http, get(fake.url("/moved")), 5s);
  ASSERT_TRUE(http::await_head(moved, fresh));
  EXPECT_EQ(moved.status(), 302);  // not followed
  // Header names are looked up without regard to case, as HTTP requires.
  EXPECT_EQ(http::header(moved, "LOCATION"), "/elsewhere");

  // Nothing is expected to listen on port 1, so the connection is refused at once and reported as
  // a network failure, not as a timeout.
  auto refused = http::send_request(*http, get("http://127.0.0.1:1/"), 5s);
  EXPECT_EQ(http::await_head(refused, fresh).error(), ai_failure(AiFailureKind::network, "no connection"));
}

TEST(AiTransport, LocalAddressesBypassTheSystemProxy) {
  FakeServer fake;
  fake.answer("/x", 200, "hi");
  fake.start();
  testing::net::LoopbackProxy proxy;
  // The proxy leads the made-up host to the same fake server, so both URLs give the same body and
  // only the proxy's own list can tell the two routes apart.
  proxy.map("cloud.example", fake.port());
  proxy.start();
  testing::net::ScopedEnv http_proxy("http_proxy", proxy.address());
  // Both spellings get nullopt, so that an exemption inherited from the environment cannot be what
  // keeps the loopback request off the proxy.
  testing::net::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::net::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  auto http = http_to(fake.url(""));
  CancelFlag cancel;
  for (auto url : {std::string("http://cloud.example/x"), fake.url("/x")}) {
    auto s = http::send_request(*http, get(url), 5s);
    ASSERT_TRUE(http::await_head(s, cancel)) << url;
    EXPECT_EQ(http::read_body_capped(s, cancel, 10).value(), "hi");
  }
  // Exactly one target: the loopback URL was also answered, but without passing through here.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"http://cloud.example/x"});
}

TEST(AiTransport, PercentCoding) {
  // The slash is encoded and the tilde is not, and a letter outside ASCII is encoded byte by byte
  // from its UTF-8 form.
  EXPECT_EQ(http::percent_encode("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
  EXPECT_EQ(http::form_body({{"a b", "c&d"}, {"x", ""}}), "a%20b=c%26d&x=");
  // Decoding is lenient: a plus becomes a space, lower case hex is accepted, and the malformed %zz
  // and the cut off %4 stay as they are.
  EXPECT_EQ(http::percent_decode("a+b%2fc%zz%4"), "a b/c%zz%4");
  // A lone FF byte is not valid UTF-8, so it comes back as the replacement character U+FFFD.
  EXPECT_EQ(http::percent_decode("%ff"), "\xEF\xBF\xBD");
  // The empty piece between the two ampersands is skipped, a name without an equals sign gets an
  // empty value, and only the first equals sign splits, so x keeps 1=2.
  auto q = http::parse_query("code=a%20b&&state&x=1=2");
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"code", "a b"}));
  EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"state", ""}));
  EXPECT_EQ(q[2], (std::pair<std::string, std::string>{"x", "1=2"}));
}

// Two server-sent events, each ended by its blank line: one piece of text, then the completion
// with the usage.
const char* kCompleted =
    "data: {\"type\":\"response.output_text.delta\",\"delta\":\"OK\"}\n\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"output_tokens\":1}}}\n\n";

// Each call makes a new RefusalStore, so nothing learned in one test or case reaches another,
// while runs on the same target share what was learned.
ModelTarget openai_target(const std::shared_ptr<AiHttp>& http) {
  ModelTarget t;
  t.provider = AiProviderId::openai;
  t.transport = http;
  t.credential = [] { return AiExpected<std::string>("key"); };
  t.context_window = 400'000;
  t.refusals = std::make_shared<RefusalStore>();
  return t;
}

// The 16 and the think level of 1 reappear in the request bodies checked below, as
// max_output_tokens 16 and effort low.
ModelPrompt test_prompt() {
  ModelPrompt p;
  p.model = "gpt-5";
  p.instructions = "i";
  p.text = "t";
  p.max_output = 16;
  p.think = 1;
  return p;
}

TEST(RequestDriver, LearnsARefusedAllowanceOnlyFromASuccess) {
  FakeServer fake;
  // Atomic because the handler runs on the server's thread while the test reads and resets these.
  std::atomic<int> calls = 0;
  std::atomic<bool> fail_after = false;
  fake.server().Post("/v1/responses", [&](const httplib::Request& req, httplib::Response& res) {
    fake.keep_body(req);
    ++calls;
    // Plays a model that refuses extra room for reasoning: only a body asking for exactly 16 gets
    // through. The comma in the pattern keeps 160 or 1600 from matching.
    if (req.body.find("\"max_output_tokens\":16,") == std::string::npos) {
      res.status = 400;
      res.set_content(R"({"error":{"param":"max_output_tokens","message":"too many"}})", "application/json");
    } else if (fail_after) {
      res.status = 500;
    } else {
      res.set_content(kCompleted, "text/event-stream");
    }
  });
  fake.start();
  auto target = openai_target(http_to(fake.url("")));
  CancelFlag cancel;

  // A failing run learns nothing.
  fail_after = true;
  EXPECT_EQ(engine::run_request(target, test_prompt(), cancel).error().kind, AiFailureKind::unavailable);
  // The run did meet the 400 and retried with 16, but that retry got a 500, so there is no proof
  // that dropping the allowance helped.
  EXPECT_TRUE(target.refusals->map.empty());

  fail_after = false;
  calls = 0;
  auto answer = engine::run_request(target, test_prompt(), cancel);
  ASSERT_TRUE(answer) << answer.error().detail.value_or("");
  EXPECT_EQ(answer->text, "OK");
  EXPECT_EQ(calls.load(), 2);
  // The list also holds the bodies of the failing run above, so the two of this run are counted
  // from the end.
  auto bodies = fake.requests();
  // The retry keeps the effort but drops the allowance.
  EXPECT_NE(bodies[bodies.size() - 2].body.find("\"reasoning\":{\"effort\":\"low\"}"), std::string::npos);
  // The three keys stand next to each other in the body, so one search checks the plain limit, the
  // model and the kept effort together.
  EXPECT_NE(bodies.back().body.find("\"max_output_tokens\":16,\"model\":\"gpt-5\",\"reasoning\":{\"effort\":\"low\"}"),
            std::string::npos);
  ASSERT_EQ(target.refusals->map.size(), 1u);
  EXPECT_TRUE(target.refusals->map.begin()->second.no_extra_room);

  // A later run starts without the allowance.
  calls = 0;
  ASSERT_TRUE(engine::run_request(target, test_prompt(), cancel));
  EXPECT_EQ(calls.load(), 1);
}

TEST(RequestDriver, RetryAfterOnceWithinItsLimit) {
  FakeServer fake;
  std::atomic<int> calls = 0;
  std::atomic<int> retry_after = 1;
  std::atomic<int> refusals = 1;
  fake.server().Post("/v1/responses", [&](const httplib::Request&, httplib::Response& res) {
    // The old value is compared: with refusals at 1, call 0 gets the 429 and call 1 the answer.
    // Each part below must therefore reset calls to 0.
    if (calls++ < refusals) {
      res.status = 429;
      res.set_header("Retry-After", std::to_string(retry_after.load()));
      res.set_content(R"({"error":{"code":"rate_limit_exceeded"}})", "application/json");
    } else {
      res.set_content(kCompleted, "text/event-stream");
    }
  });
  fake.start();
  auto target = openai_target(http_to(fake.url("")));
  auto prompt = test_prompt();
  prompt.think = 0;
  // Without reasoning there is no effort to give up, so the calls counted here are repeats after a
  // 429 and not moves to a lesser step.
  target.caps = ReasoningCaps{ReasoningCaps::State::no_reasoning, {}, false};
  CancelFlag cancel;

  ASSERT_TRUE(engine::run_request(target, prompt, cancel));
  EXPECT_EQ(calls.load(), 2);

  calls = 0;
  refusals = 2;  // the second 429 of the same step ends the run
  EXPECT_EQ(engine::run_request(target, prompt, cancel).error().kind, AiFailureKind::rate_limited);
  EXPECT_EQ(calls.load(), 2);

  calls = 0;
  retry_after = 30;  // longer than the limit: no wait
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine::run_request(target, prompt, cancel).error().kind, AiFailureKind::rate_limited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  calls = 0;
  // Equal to retry_max, so the wait is still taken. The cancel after 200 ms must cut it short,
  // which is why the result is cancelled and not rate_limited, well before the 2 seconds are over.
  retry_after = 2;
  refusals = 1;
  std::thread([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c.set();
  }).detach();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine::run_request(target, prompt, cancel).error(), ai_failure(AiFailureKind::cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(RequestDriver, CredentialAndEndpointFailuresSendNothing) {
  // Nothing is expected to listen here, so a request that was sent after all would show up as a
  // network failure instead of the credential failures below.
  auto http = http_to("http://127.0.0.1:1");
  CancelFlag cancel;
  ModelTarget custom;
  custom.provider = AiProviderId::custom;
  custom.transport = http;
  custom.credential = [] { return AiExpected<std::string>(""); };
  EXPECT_EQ(engine::run_request(custom, test_prompt(), cancel).error(), ai_failure(AiFailureKind::no_credentials));
  // The failure kind of the callable becomes that of the run. The expected value is written
  // without the "x", while the openai target further down is expected to keep its "io".
  custom.credential = [] { return AiExpected<std::string>(std::unexpected(ai_failure(AiFailureKind::auth_failed, "x"))); };
  EXPECT_EQ(engine::run_request(custom, test_prompt(), cancel).error(), ai_failure(AiFailureKind::auth_failed));

  auto target = openai_target(http);
  target.credential = [] {
    return AiExpected<std::string>(std::unexpected(ai_failure(AiFailureKind::no_credentials, "io")));
  };
  EXPECT_EQ(engine::run_request(target, test_prompt(), cancel).error(), ai_failure(AiFailureKind::no_credentials, "io"));
}

TEST(RequestDriver, EffectiveStepsDropWhatWasRefused) {
  auto effort = ReasoningChoice::effort("low");
  // Each step pairs a reasoning choice with whether it asks for extra room. The steps go from the
  // fullest request to the plainest.
  std::vector<RequestStep> rungs = {{effort, true}, {std::nullopt, true}, {std::nullopt, false}};
  EXPECT_EQ(engine::effective_steps(rungs, {}).size(), 3u);
  // Refused room turns the steps into effort without room, nothing without room, and the same once
  // more. The repeat is dropped, so 3 become 2.
  auto no_room = engine::effective_steps(rungs, RefusalMemory{{}, true});
  ASSERT_EQ(no_room.size(), 2u);
  EXPECT_EQ(no_room[0], (RequestStep{effort, false}));
  // With the effort refused as well, the first step goes too and only the plainest remains.
  auto none = engine::effective_steps(rungs, RefusalMemory{{effort}, true});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], (RequestStep{std::nullopt, false}));
}

// Every wire format, streamed and (for custom endpoints) whole: an answer
// that opens with two reasoning blocks gives only what follows them.
TEST(RequestDriver, TwoReasoningBlocksAreDroppedInEveryFormat) {
  // In this raw string the \n is a backslash and an n. Pasted into the JSON bodies below it
  // becomes an escape, so the parsed text has a real newline between the blocks.
  const std::string text = R"(<think>a</think>\n<think>b</think>OK)";
  const std::string sse = "text/event-stream";
  struct Case {
    const char* name;
    AiProviderId provider;
    std::optional<AiEndpointFormat> format;  // custom only, under /c (streamed) or /w (whole)
    std::string model, path, content_type, body;
  };
  // Each body uses the framing of its own format: server-sent events, one JSON object per line for
  // ollama, or a single JSON document for the whole answers.
  const std::vector<Case> cases = {
      {"openai", AiProviderId::openai, {}, "gpt-5", "/v1/responses", sse,
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"" + text + "\"}\n\n"
       "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"output_tokens\":1}}}\n\n"},
      {"chatgpt", AiProviderId::chatgpt, {}, "gpt-5", "/v1/responses", sse, ""},  // the route above
      {"anthropic", AiProviderId::anthropic, {}, "claude", "/v1/messages", sse,
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"" + text + "\"}}\n\n"
       "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
       "data: {\"type\":\"message_stop\"}\n\n"},
      {"gemini", AiProviderId::gemini, {}, "gemini-3-pro", "/v1beta/models/gemini-3-pro:streamGenerateContent", sse,
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + text + "\"}]},\"finishReason\":\"STOP\"}]}\n\n"},
      {"openrouter", AiProviderId::openrouter, {}, "m", "/api/v1/chat/completions", sse,
       "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"},
      {"ollama", AiProviderId::ollama, {}, "qwen3", "/api/chat", "application/x-ndjson",
       "{\"message\":{\"content\":\"" + text + "\"}}\n{\"message\":{\"content\":\"\"},\"done\":true}\n"},
      {"custom chat", AiProviderId::custom, AiEndpointFormat::openai_chat, "m", "/c/chat/completions", sse,
       "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"},
      {"custom messages", AiProviderId::custom, AiEndpointFormat::anthropic_messages, "m", "/c/v1/messages", sse,
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"" + text + "\"}}\n\n"
       "data: {\"type\":\"message_stop\"}\n\n"},
      {"custom chat, whole", AiProviderId::custom, AiEndpointFormat::openai_chat, "m", "/w/chat/completions",
       "application/json", "{\"choices\":[{\"message\":{\"content\":\"" + text + "\"},\"finish_reason\":\"stop\"}]}"},
      {"custom messages, whole", AiProviderId::custom, AiEndpointFormat::anthropic_messages, "m", "/w/v1/messages",
       "application/json", "{\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}],\"stop_reason\":\"end_turn\"}"},
  };
  FakeServer fake;
  for (const Case& c : cases)
    if (!c.body.empty()) fake.answer(c.path, 200, c.body, {}, c.content_type);
  fake.start();
  auto http = http_to(fake.url(""));
  CancelFlag cancel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the openai target for its credential and transport, then switches the provider.
    // Building it anew gives each case an empty refusal store.
    ModelTarget target = openai_target(http);
    target.provider = c.provider;
    target.ollama_endpoint = fake.url("");
    if (c.format) {
      // Apart from the base address, a streamed and a whole endpoint are set up alike, so the
      // driver has to cope with whichever kind of answer comes back.
      const bool whole = c.path.starts_with("/w/");
      target.custom = ResolvedEndpoint{"e", fake.url(whole ? "/w" : "/c"), *c.format, true};
    }
    ModelPrompt prompt = test_prompt();
    prompt.model = c.model;
    auto answer = engine::run_request(target, prompt, cancel);
    ASSERT_TRUE(answer) << answer.error().detail.value_or("");
    EXPECT_EQ(answer->text, "OK");
  }
}

}  // namespace
}  // namespace zazuv
