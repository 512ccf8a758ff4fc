/*
 * Compiles and runs regular expressions through PCRE2. Both constructors use one compile() helper
 * and leave code_ null when it fails, which the matching and group queries test before anything
 * else. find() reuses a small match block per thread and reports groups 1 to 9, while find_from()
 * allocates a block sized for the pattern and tells a plain miss from an engine error. Both match
 * under the same limits.
 */
#include "core/text/pattern.hpp"

// Has to stand before the include: it makes the plain pcre2 names stand for the 8-bit library,
// whose code type the header forward-declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"

namespace zazuv::text {
namespace {

// Bounds for a single match: the fixed patterns need nowhere near this much,
// so hitting it means hostile input, and counts as no match.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

// Built once and only read afterwards, so threads can share it. If creation fails it stays null,
// and PCRE2 then applies its default limits.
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

// Ten pairs hold the whole match and groups 1 to 9, the range of PatternMatch::group_set.
struct MatchData {
  pcre2_match_data* md = pcre2_match_data_create(10, nullptr);
  ~MatchData() { pcre2_match_data_free(md); }
};

pcre2_match_data* thread_match_data() {
  thread_local MatchData data;
  return data.md;
}

pcre2_code* compile(std::string_view pattern, std::uint32_t extra, std::string& error) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // With these options "$" matches only at the very end, not before a final line feed, and a
  // subject with broken UTF-8 is searched instead of refused.
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF | extra;
  const char* data = pattern.empty() ? "" : pattern.data();
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(data), pattern.size(), options, &err, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    error = reinterpret_cast<const char*>(buf);
    return nullptr;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is missing
  return code;
}

}  // namespace

Pattern::Pattern(std::string_view pattern) {
  std::string error;
  code_ = compile(pattern, 0, error);
  if (code_ == nullptr) util::warn(fmt::format("pattern {} does not compile: {}", pattern, error));
}

Pattern::Pattern(std::string_view pattern, bool caseless, std::string* error) {
  std::string message;
  code_ = compile(pattern, caseless ? PCRE2_CASELESS : 0, message);
  if (code_ == nullptr && error != nullptr) *error = std::move(message);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

bool Pattern::find(std::string_view subject, PatternMatch& m) const {
  if (code_ == nullptr) return false;
  pcre2_match_data* md = thread_match_data();
  if (md == nullptr) return false;
  const char* data = subject.empty() ? "" : subject.data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, md,
                             match_context());
  // Covers a miss as well as an engine error; m keeps its old contents in both cases.
  if (rc < 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  m.start = ov[0];
  m.end = ov[1];
  const std::uint32_t pairs = pcre2_get_ovector_count(md);
  for (std::uint32_t g = 1; g < 10; ++g) {
    // A positive rc is one more than the highest group that matched, so with rc 2 only group 1 can
    // be set.
    m.group_set[g] = g < pairs && static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET;
  }
  return true;
}

// The whole subject is passed along with the offset, so "^" and lookbehinds still see the text
// before it. An engine error or a failed allocation is reported as `limit`, and `groups` is
// written only on `found`.
MatchStatus Pattern::find_from(std::string_view subject, std::size_t offset, std::vector<std::size_t>& groups) const {
  if (code_ == nullptr || offset > subject.size()) return MatchStatus::none;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
  if (md == nullptr) return MatchStatus::limit;
  const char* data = subject.empty() ? "" : subject.data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), offset, 0, md,
                             match_context());
  MatchStatus status = MatchStatus::found;
  if (rc == PCRE2_ERROR_NOMATCH) {
    status = MatchStatus::none;
  } else if (rc < 0) {
    status = MatchStatus::limit;
  } else {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t pairs = pcre2_get_ovector_count(md);
    // Group g sits at 2g and 2g + 1, so a pattern with one capture group yields four entries.
    groups.assign(2 * std::size_t{pairs}, std::string_view::npos);
    for (std::uint32_t g = 0; g < pairs; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      groups[2 * g] = ov[2 * g];
      groups[2 * g + 1] = ov[2 * g + 1];
    }
  }
  pcre2_match_data_free(md);
  return status;
}

std::uint32_t Pattern::group_count() const {
  std::uint32_t n = 0;
  if (code_ != nullptr) pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

std::optional<std::uint32_t> Pattern::group_number(std::string_view name) const {
  if (code_ == nullptr) return std::nullopt;
  // PCRE2 wants a zero-terminated name, which a string_view does not promise.
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace zazuv::text
