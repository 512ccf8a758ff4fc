#pragma once
// JSON-RPC 2.0 as MCP uses it over stdio: one message per line, requests
// answered in order, notifications never answered.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "mcp/server.hpp"

namespace zazuv::mcp {

inline constexpr std::string_view kLatestProtocol = "2026-07-28";

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
}  // namespace rpc

// The client's version when this server speaks it, else the newest one.
std::string_view negotiate_version(const json::Value* requested);

// The answer to one input line (without its line break), or none for a
// notification, a response, or a blank line.
std::optional<std::string> answer_line(const McpServer& server, std::string_view line);

}  // namespace zazuv::mcp
