#pragma once
// zazuv-mcp: one project folder served read-only over the Model Context
// Protocol on standard input and output.

#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/fs/file_access.hpp"
#include "base/json/value.hpp"
#include "mcp/folder_view.hpp"
#include "mcp/tools.hpp"

namespace zazuv::mcp {

// The protocol handler's whole state: set at start, never changed. No view
// or cache is kept between calls.
// What one call keeps for the next: the files read and the search index.
struct CallCaches {
  view::ViewCache view;
  tools::SearchCache search;
  // The first read of the folder, made while the client's first requests are
  // answered; joined before anything else touches the caches.
  std::thread first_read;
  void settle() {
    if (first_read.joinable()) first_read.join();
  }
};

struct McpServer {
  std::string folder;  // exactly as given on the command line
  const FileAccess& files;
  CallCaches* caches = nullptr;  // none: every call reads everything
};

// One tool result: exactly one text item and the is-error flag.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

inline constexpr std::string_view kServerName = "zazuv";
inline constexpr std::string_view kServerVersion = "0.1.0-beta.1";
inline constexpr std::string_view kInstructions =
    "Read-only access to one Zazuv writing project: its scenes, Codex and Lore entries, outline, "
    "stats and story memory.";
inline constexpr std::string_view kUsage =
    "usage: zazuv-mcp <project folder>\n"
    "A read-only MCP server (stdio) for one Zazuv project. Add it to your AI app's MCP settings "
    "(Zazuv's Settings > AI shows the exact snippet).";

// The whole program: the arguments after the program name -> exit code.
int run(std::span<const std::string_view> args);
// Serves until the input ends. Success, or the text of what failed.
std::optional<std::string> serve(const McpServer& server, std::istream& in, std::ostream& out);

// The `initialize` result for a negotiated protocol version.
json::Value get_info(std::string_view protocol_version);
// The `tools/list` result: all eight tools, no next cursor.
json::Value list_tools();
// A folder view per call (through the caches when the server has them); a
// tool failure is an is-error result.
ToolResult call_tool(const McpServer& server, std::string_view name, const json::Value* arguments);

}  // namespace zazuv::mcp
