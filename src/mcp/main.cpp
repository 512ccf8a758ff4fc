// zazuv-mcp <project folder>: a read-only MCP server over stdio.
#include <string_view>
#include <vector>

#include "mcp/server.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zazuv::mcp::run(args);
}
