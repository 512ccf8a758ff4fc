#include "core/project/conflicts/copy_name.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace zazuv::conflicts {
namespace {

// A pattern compiled once and shared read-only. Names are matched as bytes
// (no UTF mode): the metacharacters of both patterns are ASCII, so a name
// that is not valid UTF-8 is still judged by its ASCII parts.
class NamePattern {
 public:
  explicit NamePattern(const char* pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    if (context_) pcre2_set_match_limit(context_, 1'000'000);
  }
  ~NamePattern() {
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
  }
  NamePattern(const NamePattern&) = delete;
  NamePattern& operator=(const NamePattern&) = delete;

  // The two captures joined, when the whole name matches.
  std::optional<std::string> base_of(std::string_view name) const {
    if (!code_) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) return std::nullopt;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0,
                         data.get(), context_);
    if (rc < 2) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::string base(name.substr(ov[2], ov[3] - ov[2]));
    if (rc >= 3 && ov[4] != PCRE2_UNSET) base.append(name.substr(ov[4], ov[5] - ov[4]));
    return base;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* context_ = nullptr;
};

const NamePattern& syncthing_pattern() {
  static const NamePattern p(
      R"(^(.+?)\.sync-conflict-[0-9]{8}-[0-9]{6}(?:-[A-Z0-9]{7})?(\.[^.]*)?$)");
  return p;
}

const NamePattern& conflicted_pattern() {
  static const NamePattern p(
      R"(^(.+?) \([^()]*conflicted copy[^()]*\)(?: \([0-9]+\))?(\.[^.]*)?$)");
  return p;
}

}  // namespace

// Each pattern holds a literal that a name must contain to match: a name
// without it (nearly every name a walk meets) is not handed to the matcher.
std::optional<std::string> match_syncthing_copy(std::string_view name) {
  if (name.find(".sync-conflict-") == std::string_view::npos) return std::nullopt;
  return syncthing_pattern().base_of(name);
}

std::optional<std::string> match_conflicted_copy(std::string_view name) {
  if (name.find("conflicted copy") == std::string_view::npos) return std::nullopt;
  return conflicted_pattern().base_of(name);
}

std::optional<CopyBase> base_name_of_copy(std::string_view name) {
  if (auto base = match_syncthing_copy(name)) return CopyBase{std::move(*base), true};
  if (auto base = match_conflicted_copy(name)) return CopyBase{std::move(*base), false};
  return std::nullopt;
}

}  // namespace zazuv::conflicts
