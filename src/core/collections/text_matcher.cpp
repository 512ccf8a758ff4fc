/*
 * Compiles a query's text once into a matcher that can then be run over many texts; case folding
 * of a plain needle happens at compile time and that of the searched text on each call.
 */
#include "core/collections/text_matcher.hpp"

#include <vector>

#include "base/unicode.hpp"

namespace zazuv::collections {

bool TextMatcher::matches(std::string_view text) const {
  if (const auto* plain = std::get_if<PlainMatcher>(&value)) {
    if (plain->case_sensitive) return text.find(plain->needle) != std::string_view::npos;
    return unicode::to_lower(text).find(plain->needle) != std::string::npos;
  }
  if (const auto* pattern = std::get_if<std::shared_ptr<const text::Pattern>>(&value)) {
    std::vector<std::size_t> groups;
    return (*pattern)->find_from(text, 0, groups) == text::MatchStatus::found;
  }
  return false;
}

Result<TextMatcher> compile_text_matcher(const SmartQuery& query) {
  // Trimming serves only the blank test: " sea " keeps its spaces and does not match "sea" alone.
  if (!query.text || unicode::trim_white_space(*query.text).empty()) return TextMatcher{};
  const std::string& text = *query.text;
  if (!query.regex) {
    return TextMatcher{PlainMatcher{query.case_, query.case_ ? text : unicode::to_lower(text)}};
  }
  std::string error;
  // The second argument is the inverse of the query's case flag.
  auto pattern = std::make_shared<const text::Pattern>(text, !query.case_, &error);
  if (!pattern->valid()) return fail(CoreError::Invalid(error));
  return TextMatcher{std::move(pattern)};
}

}  // namespace zazuv::collections
