/*
 * Turns a search query into a compiled pattern and expands replacement templates against the
 * groups of a match. Plain text is escaped first, so literal and regex searches share one compile
 * path. Expansion takes offsets into the subject as start and end pairs, two entries per group.
 */
#include "core/search/compiled_query.hpp"

#include "core/text/char_class.hpp"

namespace zazuv::search {
namespace {

void append_group(std::string& out, std::string_view subject, const std::vector<std::size_t>& groups,
                  std::optional<std::uint32_t> group) {
  // Group k lies at 2k and 2k + 1: with {0, 5, 2, 4}, group 1 is the two bytes from offset 2. An
  // unknown group, or one that took no part in the match, adds nothing.
  if (!group) return;
  const std::size_t at = 2 * std::size_t{*group};
  if (at + 1 >= groups.size() || groups[at] == std::string_view::npos) return;
  out.append(subject.substr(groups[at], groups[at + 1] - groups[at]));
}

// Expects digits only. The limit is tested after each digit, so a long run stops before `n` can
// overflow.
std::optional<std::uint32_t> parse_number(std::string_view digits) {
  std::uint64_t n = 0;
  for (const char c : digits) {
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFF) return std::nullopt;  // more groups than any pattern has
  }
  return static_cast<std::uint32_t>(n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // PCRE2 reads a backslash before any ASCII non-alphanumeric as that
    // character itself.
    if (text::is_ascii_punct(static_cast<unsigned char>(c))) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<std::optional<CompiledQuery>> compile_query(const SearchQuery& query) {
  // Empty text is a success without a query, distinct from the error a bad pattern gives.
  if (query.text.empty()) return std::optional<CompiledQuery>{};
  const std::string source = query.regex ? query.text : escape_literal(query.text);
  std::string error;
  auto pattern = std::make_shared<const text::Pattern>(source, !query.case_, &error);
  if (!pattern->valid()) return fail(CoreError::Invalid(error));
  return std::optional<CompiledQuery>{CompiledQuery{std::move(pattern), query.whole_word, query.regex}};
}

// The result is the error message, so an empty optional means the pattern compiles.
std::optional<std::string> check_regex(std::string_view pattern) {
  std::string error;
  const text::Pattern compiled(pattern, false, &error);
  if (compiled.valid()) return std::nullopt;
  return error;
}

std::string expand_replacement(std::string_view replacement, std::string_view subject,
                               const std::vector<std::size_t>& groups, const text::Pattern& pattern) {
  std::string out;
  out.reserve(replacement.size());
  std::size_t i = 0;
  while (i < replacement.size()) {
    const char c = replacement[i];
    // A "$" at the very end is literal; testing for it here keeps the read of the next character
    // in range.
    if (c != '$' || i + 1 == replacement.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out.push_back('$');
      i += 2;
    } else if (is_digit(next)) {
      // Takes all digits that follow: "$12" means group 12, and group 1 before a "2" has to be
      // written "${1}2".
      std::size_t e = i + 1;
      while (e < replacement.size() && is_digit(replacement[e])) ++e;
      append_group(out, subject, groups, parse_number(replacement.substr(i + 1, e - i - 1)));
      i = e;
    } else if (next == '{' && replacement.find('}', i + 2) != std::string_view::npos) {
      const std::size_t close = replacement.find('}', i + 2);
      const std::string_view name = replacement.substr(i + 2, close - i - 2);
      // "${2}" goes by number, while "${2a}" is looked up as a name.
      const bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
      append_group(out, subject, groups, numeric ? parse_number(name) : pattern.group_number(name));
      i = close + 1;
    } else {
      // Only the "$" is used up, so "$x" or an unclosed "${a" comes out as written.
      out.push_back('$');
      ++i;
    }
  }
  return out;
}

}  // namespace zazuv::search
