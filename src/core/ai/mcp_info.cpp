/*
 * Builds the registration texts from one program path and one folder. build_info passes the same
 * two values through a different quoting function for each client and sets the results into fixed
 * templates. The quoting functions return their own delimiters, so the templates put none around
 * them.
 */
#include "core/ai/mcp_info.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"

namespace zazuv::mcp_info {
namespace {

// What a TOML literal string cannot hold: control characters other than tab.
bool is_toml_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // A POSIX shell allows no escape inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string toml_string(std::string_view text) {
  bool literal = true;
  for (char c : text) {
    // One quote or control character rules out the literal form for the whole text, since a
    // literal string has no escapes.
    if (c == '\'' || is_toml_control(static_cast<unsigned char>(c))) literal = false;
  }
  if (literal) return fmt::format("'{}'", text);
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_toml_control(u)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(u));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

AiMcpInfo build_info(std::string_view exe, bool exists, std::optional<std::string_view> project) {
  // Without a project the placeholder goes into the texts, but info.project stays empty.
  const std::string_view folder = project ? *project : kProjectPlaceholder;
  AiMcpInfo info;
  info.exe = std::string(exe);
  info.exists = exists;
  if (project) info.project = std::string(*project);
  info.claude_desktop = fmt::format(
      "{{\n  \"mcpServers\": {{\n    \"zazuv\": {{\n      \"command\": {},\n      \"args\": [{}]\n    }}\n  }}\n}}",
      json_string(exe), json_string(folder));
  info.claude_code = fmt::format("claude mcp add zazuv -- {} {}", shell_word(exe), shell_word(folder));
  info.codex = fmt::format("[mcp_servers.zazuv]\ncommand = {}\nargs = [{}]", toml_string(exe), toml_string(folder));
  return info;
}

}  // namespace zazuv::mcp_info
