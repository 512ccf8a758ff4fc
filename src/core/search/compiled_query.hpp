#pragma once
// A search query turned into one compiled pattern, and the replacement text
// of a match.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/search/search_records.hpp"
#include "core/text/pattern.hpp"

namespace zazuv::search {

struct CompiledQuery {
  std::shared_ptr<const text::Pattern> pattern;
  bool whole_word = false;
  bool regex = false;
};

// None for an empty text (which finds nothing); CoreError::Invalid with the
// engine's message for a pattern that does not compile. A plain text is
// matched literally; without `case` the match ignores letter case.
Result<std::optional<CompiledQuery>> compile_query(const SearchQuery& query);

// None when the pattern compiles with the default settings, else the
// engine's message.
std::optional<std::string> check_regex(std::string_view pattern);

// The text with every ASCII punctuation character escaped, so that it
// matches itself.
std::string escape_literal(std::string_view text);

// The replacement of one regular-expression match: "$n" and "${name}" take
// the group's text ("" for a group that is unknown or took no part), "$$" is
// one dollar sign, any other "$" stands as it is. `groups` is as
// Pattern::find_from gives it.
std::string expand_replacement(std::string_view replacement, std::string_view subject,
                               const std::vector<std::size_t>& groups, const text::Pattern& pattern);

}  // namespace zazuv::search
