#pragma once
// Reading the named arguments of a command.
//
// A command receives one JSON object; each parameter is looked up under its
// camelCase name and read by the reader of its type. An argument that is
// missing or does not read stops the command with one text:
//   "invalid args `baseHash` for command `doc_write`: missing field `x`"
//   "invalid args `id` for command `doc_read`: command doc_read missing required key id"
//
//   auto id = json::read_arg<std::string>(args, "id", "doc_read");
//   if (!id) return reply_text(id.error());

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"

namespace zazuv::json {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_arg(std::string_view command, std::string_view key);
// The argument key of a snake_case parameter name: "base_hash" -> "baseHash".
std::string camel_case(std::string_view snake);

namespace detail {
// The member of `args` named `key`: nullptr when missing; an error text when
// the key is given twice. Arguments that are not an object have no members.
std::expected<const Value*, std::string> find_arg(const Value& args, std::string_view key,
                                                  std::string_view command);
}  // namespace detail

// Reads a required argument. For std::optional<T> a missing key (or null)
// reads as none.
template <HasCodec T>
std::expected<T, std::string> read_arg(const Value& args, std::string_view key,
                                       std::string_view command) {
  auto found = detail::find_arg(args, key, command);
  if (!found) return std::unexpected(std::move(found).error());
  if (*found == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return std::unexpected(invalid_args(key, command, missing_arg(command, key)));
    }
  }
  auto r = read<T>(**found);
  if (!r) return std::unexpected(invalid_args(key, command, r.error().message));
  return std::move(*r);
}

}  // namespace zazuv::json
