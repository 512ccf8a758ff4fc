#pragma once
// Provider failures in every shape they come (an HTTP status, a JSON error
// body, an error event inside a stream) turned into one AiFailure, and the
// wait a provider asks for before a retry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/provider_id.hpp"

namespace zazuv::http {

// The failure of a reply whose status is not a success.
AiFailure classify_error(AiProviderId provider, long status, std::string_view body);
// The failure of an error object met inside a streamed answer.
AiFailure classify_stream_error(const json::Value& value);
// Seconds to wait before a retry, or none.
std::optional<std::uint64_t> retry_after_secs(long status, std::optional<std::string_view> retry_after,
                                              std::string_view body);
// The error code of a JSON error body: under `error`, else the body; the
// first usable text of `code`, `type`, `status`.
std::optional<std::string> error_code(const json::Value& value);
std::optional<AiFailureKind> classify_code(std::string_view word);
// "ai: {text}" on the diagnostic channel.
void log_line(std::string_view text);

}  // namespace zazuv::http
