/*
 * Checks the setup snippets that let Claude Desktop, Claude Code and Codex start the MCP server.
 * One command path and one project folder go through three kinds of quoting, for JSON, the shell
 * and TOML, and a placeholder takes the folder's place when there is no project.
 */
#include "core/ai/mcp_info.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"

namespace zazuv::mcp_info {
namespace {

TEST(McpInfo, NoProjectUsesThePlaceholderEverywhere) {
  AiMcpInfo info = build_info("/opt/zazuv/zazuv-mcp", false, std::nullopt);
  EXPECT_FALSE(info.project);
  EXPECT_FALSE(info.exists);
  EXPECT_EQ(info.claude_desktop,
            "{\n  \"mcpServers\": {\n    \"zazuv\": {\n      \"command\": \"/opt/zazuv/zazuv-mcp\",\n"
            "      \"args\": [\"<project folder>\"]\n    }\n  }\n}");
  EXPECT_EQ(info.claude_code, "claude mcp add zazuv -- '/opt/zazuv/zazuv-mcp' '<project folder>'");
  EXPECT_EQ(info.codex, "[mcp_servers.zazuv]\ncommand = '/opt/zazuv/zazuv-mcp'\nargs = ['<project folder>']");
}

TEST(McpInfo, EachClientQuotesInItsOwnWay) {
  struct Case {
    std::string value, json, shell, toml;
  };
  const std::vector<Case> cases = {
      {R"(C:\Apps\zazuv-mcp)", R"("C:\\Apps\\zazuv-mcp")", R"('C:\Apps\zazuv-mcp')", R"('C:\Apps\zazuv-mcp')"},
      {R"(/b/it's "x")", R"("/b/it's \"x\"")", R"('/b/it'\''s "x"')", R"("/b/it's \"x\"")"},
      {R"(C:\a'b)", R"("C:\\a'b")", R"('C:\a'\''b')", R"("C:\\a'b")"},
      {"/a'b$(touch x)`id`$HOME", R"("/a'b$(touch x)`id`$HOME")", R"('/a'\''b$(touch x)`id`$HOME')",
       R"("/a'b$(touch x)`id`$HOME")"},
      {"/new\nline\ttab\x7f", R"("/new\nline\ttab)" "\x7f\"", "'/new\nline\ttab\x7f'", R"("/new\nline\ttab\u007F")"},
      {"/tab\tonly", R"("/tab\tonly")", "'/tab\tonly'", "'/tab\tonly'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.value), c.json) << c.value;
    // A single quote cannot be escaped inside shell single quotes, so it closes them, adds an
    // escaped quote and opens them again.
    EXPECT_EQ(shell_word(c.value), c.shell) << c.value;
    // TOML uses a literal in single quotes where it can. A single quote or a newline forces the
    // escaped form, but a tab alone does not.
    EXPECT_EQ(toml_string(c.value), c.toml) << c.value;
  }
}

TEST(McpInfo, TheDesktopSnippetIsJsonOfEightLines) {
  AiMcpInfo info = build_info(R"(C:\zazuv\zazuv-mcp)", true, "/home/w/My \"Book\"\n");
  EXPECT_EQ(info.project, "/home/w/My \"Book\"\n");
  // Seven newlines make eight lines. The newline in the folder name must be escaped, or it would
  // add one.
  EXPECT_EQ(std::count(info.claude_desktop.begin(), info.claude_desktop.end(), '\n'), 7);
  auto parsed = json::parse(info.claude_desktop);
  ASSERT_TRUE(parsed);
  const json::Value* server = parsed->find("mcpServers")->find("zazuv");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->find("command")->as_string(), R"(C:\zazuv\zazuv-mcp)");
  EXPECT_EQ(server->find("args")->as_array().at(0).as_string(), "/home/w/My \"Book\"\n");
}

}  // namespace
}  // namespace zazuv::mcp_info
