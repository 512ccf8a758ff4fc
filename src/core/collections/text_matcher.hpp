#pragma once
// What a smart query's text matches: nothing to match, a plain needle, or a
// regular expression the writer typed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "core/collections/collection.hpp"
#include "core/text/pattern.hpp"

namespace zazuv::collections {

struct PlainMatcher {
  bool case_sensitive = false;
  std::string needle;  // lower-cased unless case-sensitive
};

struct TextMatcher {
  // monostate: no text; a shared pattern keeps the matcher copyable.
  std::variant<std::monostate, PlainMatcher, std::shared_ptr<const text::Pattern>> value;
  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
  bool matches(std::string_view text) const;
};

// None for no text or a blank one; a pattern that does not compile is
// Invalid with the engine's message.
Result<TextMatcher> compile_text_matcher(const SmartQuery& query);

}  // namespace zazuv::collections
