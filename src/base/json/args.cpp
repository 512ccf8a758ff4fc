/*
 * Finds a command's named arguments and words the errors about them. The read_arg template calls
 * find_arg, then the reader of the type, and wraps either kind of failure with invalid_args.
 */
#include "base/json/args.hpp"

#include <fmt/format.h>

namespace zazuv::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_arg(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    // An underscore at the very start is kept, so "_id" stays "_id"; later ones are dropped, so
    // "a__b" gives "aB" and "a_1b" gives "a1b".
    if (c == '_' && !out.empty()) {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out += c;
  }
  return out;
}

namespace detail {

std::expected<const Value*, std::string> find_arg(const Value& args, std::string_view key,
                                                  std::string_view command) {
  if (!args.is_object()) return nullptr;
  const Value* found = nullptr;
  // The walk goes on after a match so that a second one is noticed. A member holding JSON null
  // counts as found.
  for (const auto& m : args.as_object()) {
    if (m.key != key) continue;
    // Two values for one argument leave no sound choice between them.
    if (found) return std::unexpected(invalid_args(key, command, msg::duplicate_field(key)));
    found = &m.value;
  }
  return found;
}

}  // namespace detail
}  // namespace zazuv::json
