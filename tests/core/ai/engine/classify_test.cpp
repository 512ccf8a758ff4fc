// Provider error classification as tables.
#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "core/ai/engine/classify.hpp"

namespace zazuv::http {
namespace {

using K = AiFailureKind;
using P = AiProviderId;

// Each row passes a provider, an HTTP status and a raw body to classify_error and pins both the
// kind and the exact detail. The detail is "HTTP " and the status, followed by the error's code
// word when the body gives a usable one. Message prose can steer the kind without showing up in
// the detail: status 400 with "Prompt is too long: 300000 tokens" gives context_too_long, but the
// detail stays "HTTP 400".
TEST(ClassifyError, Table) {
  // A known code word outranks the status: 405 with rate_limit_exceeded is rate_limited, and even
  // a 200 with DEADLINE_EXCEEDED is a timeout. A bare 404 splits by its text: "matching your data
  // policy" means no_route, "No endpoints found for x." means model_not_found, and an HTML page
  // means the endpoint itself is wrong. The code "error" says nothing, so the type beside it,
  // insufficient_quota, is taken instead.
  struct Case {
    P provider;
    long status;
    const char* body;
    K kind;
    const char* detail;
  } cases[] = {
      {P::anthropic, 429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})", K::rate_limited,
       "HTTP 429 rate_limit_error"},
      {P::anthropic, 400, R"({"error":{"message":"Prompt is too long: 300000 tokens"}})", K::context_too_long, "HTTP 400"},
      {P::openai, 400, R"({"error":{"code":"invalid_api_key","message":"x"}})", K::auth_failed, "HTTP 400 invalid_api_key"},
      {P::gemini, 400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT","message":"API key not valid."}})",
       K::auth_failed, "HTTP 400 INVALID_ARGUMENT"},
      {P::openai, 401, R"([1,2])", K::auth_failed, "HTTP 401"},
      {P::openai, 402, "<html>pay</html>", K::usage_limit, "HTTP 402"},
      {P::openrouter, 404, R"({"error":{"message":"No endpoints found matching your data policy"}})", K::no_route,
       "HTTP 404"},
      {P::openrouter, 404, R"({"error":{"message":"No endpoints found for x."}})", K::model_not_found, "HTTP 404"},
      {P::custom, 404, R"({"error":{"message":"The model `x` does not exist"}})", K::model_not_found, "HTTP 404"},
      {P::custom, 404, "<h1>Not Found</h1>", K::endpoint_not_found, "HTTP 404"},
      {P::custom, 301, "", K::endpoint_not_found, "HTTP 301"},
      {P::custom, 405, R"({"error":{"code":"rate_limit_exceeded"}})", K::rate_limited, "HTTP 405 rate_limit_exceeded"},
      {P::ollama, 404, R"({"error":"model 'x' not found"})", K::model_not_found, "HTTP 404"},
      {P::openai, 418, "", K::unsupported, "HTTP 418"},
      {P::openai, 502, "bad gateway", K::unavailable, "HTTP 502"},
      {P::openai, 200, R"({"error":{"status":"DEADLINE_EXCEEDED"}})", K::timeout, "HTTP 200 DEADLINE_EXCEEDED"},
      {P::chatgpt, 403, R"({"detail":{"code":"chatpass_v2_revoked"}})", K::auth_failed, "HTTP 403"},
      {P::chatgpt, 403, R"({"code":"chatpass_v2_revoked"})", K::auth_failed, "HTTP 403 chatpass_v2_revoked"},
      {P::openai, 400, R"({"error":{"code":"error","type":"insufficient_quota"}})", K::usage_limit,
       "HTTP 400 insufficient_quota"},
      {P::openai, 500, R"({"error":"boom"})", K::unavailable, "HTTP 500"},
      {P::anthropic, 529, R"({"type":"error","error":{"type":"overloaded_error"}})", K::unavailable,
       "HTTP 529 overloaded_error"},
  };
  for (const auto& c : cases) {
    // Rows have no name, so the body is what points to the failing one.
    SCOPED_TRACE(c.body);
    auto f = classify_error(c.provider, c.status, c.body);
    EXPECT_EQ(f.kind, c.kind);
    // The expected side always holds a string, so a missing detail fails the row just as a wrong
    // one does.
    EXPECT_EQ(f.detail, std::optional<std::string>(c.detail));
  }
}

// classify_code judges the word alone, without status or provider, and nullopt means that the word
// decides nothing.
TEST(ClassifyError, CodeWordRules) {
  EXPECT_EQ(classify_code("chatpass_v2_anything"), K::auth_failed);
  EXPECT_EQ(classify_code("NotFoundError"), K::model_not_found);
  EXPECT_EQ(classify_code("notfounderror"), std::nullopt);  // exact case
  EXPECT_EQ(classify_code("subscription_sharing_route_not_supported"), K::unsupported);
  // A code that is too long or holds other characters is no code.
  auto long_code = json::parse(R"({"code":")" + std::string(65, 'a') + R"(","type":"api_error"})");
  // The 65 letters rule out the code, but the search goes on to the type in the same object.
  EXPECT_EQ(error_code(*long_code), "api_error");
  // The space rules out the code and there is no type to fall back on, so nothing is returned.
  EXPECT_EQ(error_code(*json::parse(R"({"error":{"code":"has space"}})")), std::nullopt);
  // Once "error" is plain text, the code next to it is not read; a top-level code counts in the
  // table above, where the body has no "error" member.
  EXPECT_EQ(error_code(*json::parse(R"({"error":"text","code":"x"})")), std::nullopt);
}

// An error inside a stream has no HTTP status of its own, so the detail is the bare code word
// without the "HTTP" prefix. When neither code nor message decides, as with the message "?", the
// kind falls back to unavailable and the detail stays empty.
TEST(ClassifyStreamError, KindAndDetail) {
  auto f = classify_stream_error(*json::parse(R"({"type":"error","error":{"type":"overloaded_error"}})"));
  EXPECT_EQ(f, (AiFailure{K::unavailable, "overloaded_error"}));
  auto g = classify_stream_error(*json::parse(R"({"error":{"message":"?"}})"));
  EXPECT_EQ(g, (AiFailure{K::unavailable, std::nullopt}));
  auto h = classify_stream_error(*json::parse(R"({"error":{"code":"context_length_exceeded"}})"));
  EXPECT_EQ(h.kind, K::context_too_long);
}

// The header counts only as whole seconds: " +7 " gives 7, while "1.5" and a number beyond 64 bits
// give nothing rather than a rounded or clamped wait. A 500 needs the body's support: "12" is
// accepted with overloaded_error and ignored with an empty body.
TEST(RetryAfter, Table) {
  struct Case {
    long status;
    std::optional<std::string_view> header;
    const char* body;
    std::optional<std::uint64_t> secs;
  } cases[] = {
      {429, "12", "", 12},
      {503, " +7 ", "", 7},
      {500, "12", R"({"error":{"type":"overloaded_error"}})", 12},
      {500, "12", "", std::nullopt},
      {429, "1.5", "", std::nullopt},
      {429, std::nullopt, "", std::nullopt},
      {529, "99999999999999999999999", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_secs(c.status, c.header, c.body), c.secs) << c.status;
}

}  // namespace
}  // namespace zazuv::http
