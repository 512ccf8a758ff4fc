/*
 * Gives a failure kind its two texts, one from the JSON enumeration and one from a table.
 */
#include "core/ai/engine/failure.hpp"

#include <array>

namespace zazuv::http {
namespace {
// Indexed by enum value, so the order must match AiFailureKind: rate_limited is 6 and gives
// "RateLimited".
constexpr std::array<std::string_view, 21> kNames = {
    "NoCredentials", "AuthFailed", "SigninExpired", "PlanUsageDisabled", "NotEligible", "UsageLimit",
    "RateLimited", "Unavailable", "Network", "Timeout", "BadResponse", "OutOfRoom", "NoRoute",
    "ModelNotFound", "ContextTooLong", "Unsupported", "ConsentRequired", "Cancelled", "Denied",
    "NotAvailableYet", "EndpointNotFound"};
}

std::string_view failure_word(AiFailureKind kind) { return json::enum_text(kind); }
std::string_view failure_name(AiFailureKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

}  // namespace zazuv::http
