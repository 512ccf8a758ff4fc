/*
 * Takes the name of a clash copy apart from its right end, so dots and dashes in the label at the
 * front cannot shift the fields. Stripping goes in a fixed order: ".md", an optional "-{n}",
 * ".theirs", the number, then the id. The label itself is not looked at.
 */
#include "core/project/conflicts/clash_name.hpp"

#include <charconv>

#include "base/ids.hpp"

namespace zazuv::conflicts {
namespace {

// True for an empty view as well, so parse_number tests for emptiness itself.
bool all_digits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

// An optional "+" and decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Since s holds digits alone here, overflow is what fails: 18446744073709551616 gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ClashName> parse_clash_copy_name(std::string_view name) {
  constexpr std::string_view kMd = ".md";
  constexpr std::string_view kTheirs = ".theirs";
  if (!name.ends_with(kMd)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kMd.size());
  // The "-{n}" that made the name unique.
  if (const auto dash = rest.rfind('-'); dash != std::string_view::npos) {
    const std::string_view before = rest.substr(0, dash);
    // Cut only when ".theirs" stands right before the dash, so a dash inside the label changes
    // nothing.
    if (all_digits(rest.substr(dash + 1)) && before.ends_with(kTheirs)) rest = before;
  }
  if (!rest.ends_with(kTheirs)) return std::nullopt;
  rest.remove_suffix(kTheirs.size());
  const auto number_dot = rest.rfind('.');
  if (number_dot == std::string_view::npos) return std::nullopt;
  const std::string_view a = rest.substr(0, number_dot);
  const auto id_dot = a.rfind('.');
  if (id_dot == std::string_view::npos) return std::nullopt;
  const std::string_view id = a.substr(id_dot + 1);
  if (!ids::is_valid_id(id)) return std::nullopt;
  const auto number = parse_number(rest.substr(number_dot + 1));
  if (!number) return std::nullopt;
  return ClashName{std::string(id), *number};
}

}  // namespace zazuv::conflicts
