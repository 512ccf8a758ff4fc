/*
 * Decides which failures end a whole job and estimates how many tokens a text or prompt takes. The
 * estimate needs no tokenizer: it walks the UTF-8 bytes once, counts two classes of characters and
 * adds them up with a sum that stops at the 32-bit maximum.
 */
#include "core/ai/tasks/ai_types.hpp"

#include <limits>

#include "base/unicode.hpp"

namespace zazuv::ai {

bool is_stop_failure(AiFailureKind kind) {
  using K = AiFailureKind;
  switch (kind) {
    case K::no_credentials:
    case K::auth_failed:
    case K::signin_expired:
    case K::plan_usage_disabled:
    case K::not_eligible:
    case K::usage_limit:
    case K::out_of_room:
    case K::no_route:
    case K::consent_required:
    case K::not_available_yet:
    case K::endpoint_not_found:
      return true;
    // A kind added later lands here and lets the job go on until it is listed above.
    default:
      return false;
  }
}

namespace {
// CJK punctuation such as U+3001 lies outside these ranges and counts as an ordinary character.
bool is_cjk_like(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}
}  // namespace

// Wrapping round would make a huge text look small enough for a budget.
std::uint32_t add_sat(std::uint32_t a, std::uint64_t b) {
  std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint64_t cjk = 0;
  std::uint64_t other = 0;
  // Decoding by hand keeps this cheap on whole books; bytes that are no
  // valid UTF-8 count as one character each.
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as one byte, so the reads below stay in
    // range.
    if (i + len > text.size()) len = 1;
    char32_t c = b;
    if (len == 2) c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
    if (len == 3) c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
    if (len == 4)
      c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
    if (is_cjk_like(c)) {
      ++cjk;
    } else {
      ++other;
    }
    i += len;
  }
  // Two kanji and five letters give 2 + (5 + 3) / 4 = 4.
  return add_sat(0, cjk + (other + 3) / 4);
}

// Each part is rounded up by itself: three parts of one letter cost 3, though joined they would
// cost 1.
std::uint32_t prompt_tokens(const ModelPrompt& prompt) {
  std::uint32_t t = estimate_tokens(prompt.instructions);
  if (prompt.context) t = add_sat(t, estimate_tokens(*prompt.context));
  return add_sat(t, estimate_tokens(prompt.text));
}

}  // namespace zazuv::ai

#include "base/error.hpp"

namespace zazuv::ai {
void log_line(std::string_view text) { util::warn(std::string("ai: ").append(text)); }
}  // namespace zazuv::ai
