#pragma once
// How to register the zazuv-mcp program with three AI clients: texts ready
// to paste, with the program's path and the project folder quoted for each
// client, so that no folder name can run or expand anything when pasted.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace zazuv {

struct AiMcpInfo {
  std::string exe;
  bool exists = false;
  std::optional<std::string> project;
  std::string claude_desktop;
  std::string claude_code;
  std::string codex;
  bool operator==(const AiMcpInfo&) const = default;
};

constexpr auto json_record(std::type_identity<AiMcpInfo>) {
  return json::record<AiMcpInfo>("AiMcpInfo", json::field("exe", &AiMcpInfo::exe),
                                 json::field("exists", &AiMcpInfo::exists),
                                 json::field("project", &AiMcpInfo::project),
                                 json::field("claude_desktop", &AiMcpInfo::claude_desktop),
                                 json::field("claude_code", &AiMcpInfo::claude_code),
                                 json::field("codex", &AiMcpInfo::codex));
}

}  // namespace zazuv

namespace zazuv::mcp_info {

inline constexpr std::string_view kProgramName = "zazuv-mcp";
inline constexpr std::string_view kProjectPlaceholder = "<project folder>";

AiMcpInfo build_info(std::string_view exe, bool exists, std::optional<std::string_view> project);

// The quoting of each client: a JSON string; a word for a POSIX shell in
// single quotes (each ' written '\''); a TOML string, literal when it can
// be, else basic with its escapes.
std::string json_string(std::string_view text);
std::string shell_word(std::string_view text);
std::string toml_string(std::string_view text);

}  // namespace zazuv::mcp_info
