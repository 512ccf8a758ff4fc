#include "core/text/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "base/error.hpp"

namespace zazuv::text {
namespace {

// Bounds for a single match: the fixed patterns need nowhere near this much,
// so hitting it means hostile input, and counts as no match.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

pcre2_match_context* match_context() {
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c != nullptr) {
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_set_depth_limit(c, kDepthLimit);
    }
    return c;
  }();
  return ctx;
}

struct MatchData {
  pcre2_match_data* md = pcre2_match_data_create(10, nullptr);
  ~MatchData() { pcre2_match_data_free(md); }
};

pcre2_match_data* thread_match_data() {
  thread_local MatchData data;
  return data.md;
}

}  // namespace

Pattern::Pattern(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &offset,
                        nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    util::warn(fmt::format("pattern {} does not compile: {}", pattern, reinterpret_cast<const char*>(buf)));
    return;
  }
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is missing
}

Pattern::~Pattern() { pcre2_code_free(code_); }

bool Pattern::find(std::string_view subject, PatternMatch& m) const {
  if (code_ == nullptr) return false;
  pcre2_match_data* md = thread_match_data();
  if (md == nullptr) return false;
  const char* data = subject.empty() ? "" : subject.data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, md,
                             match_context());
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  m.start = ov[0];
  m.end = ov[1];
  const std::uint32_t pairs = pcre2_get_ovector_count(md);
  for (std::uint32_t g = 1; g < 10; ++g) {
    m.group_set[g] = g < pairs && static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET;
  }
  return true;
}

}  // namespace zazuv::text
