#include "mcp/server.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "base/fs/read_only_file_access.hpp"
#include "base/json/writer.hpp"
#include "mcp/folder_view.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tools.hpp"

namespace zazuv::mcp {
namespace {

using json::Value;

// A line longer than this is refused as a parse error and skipped.
constexpr std::size_t kMaxLineBytes = 64u << 20;

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Whole numbers as integers, everything else left to the writer (which
// writes a number that is not finite as null).
void integral_numbers(Value& v) {
  if (v.is_number() && v.as_number().kind() == json::Number::Kind::Float) {
    v = tools::number_value(v.as_number().as_double());
  } else if (v.is_array()) {
    for (Value& item : v.as_array()) integral_numbers(item);
  } else if (v.is_object()) {
    for (json::Member& m : v.as_object()) integral_numbers(m.value);
  }
}

std::string tool_text(Value v) {
  integral_numbers(v);
  return json::write(json::sorted_keys(std::move(v)));
}

// One line of input without its line feed; false at the end of the input.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) return any;
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
}

}  // namespace

Value get_info(std::string_view protocol_version) {
  Value server_info = Value::object();
  server_info.add("name", kServerName);
  server_info.add("version", kServerVersion);
  Value capabilities = Value::object();
  capabilities.add("tools", Value::object());
  Value info = Value::object();
  info.add("protocolVersion", protocol_version);
  info.add("capabilities", std::move(capabilities));
  info.add("serverInfo", std::move(server_info));
  info.add("instructions", kInstructions);
  return info;
}

Value list_tools() {
  Value tools = Value::array();
  for (const tools::ToolDef& def : tools::definitions()) {
    Value annotations = Value::object();
    annotations.add("readOnlyHint", true);
    annotations.add("destructiveHint", false);
    annotations.add("idempotentHint", true);
    annotations.add("openWorldHint", false);
    Value tool = Value::object();
    tool.add("name", def.name);
    tool.add("description", def.description);
    tool.add("inputSchema", def.input_schema);
    tool.add("annotations", std::move(annotations));
    tools.push_back(std::move(tool));
  }
  Value result = Value::object();
  result.add("tools", std::move(tools));
  return result;
}

ToolResult call_tool(const McpServer& server, std::string_view name, const Value* arguments) {
  static const Value kNoArguments = Value::object();
  const Value& args = arguments ? *arguments : kNoArguments;
  if (server.caches) server.caches->settle();
  auto view = view::load(server.files, server.folder, server.caches ? &server.caches->view : nullptr);
  if (!view) return {"the project folder can't be read", true};
  auto answer = tools::dispatch(name, args, *view, server.files, server.caches ? &server.caches->search : nullptr);
  if (!answer) return {std::move(answer.error()), true};
  return {tool_text(std::move(*answer)), false};
}

std::optional<std::string> serve(const McpServer& server, std::istream& in, std::ostream& out) {
  std::string line;
  bool too_long = false;
  while (read_line(in, line, too_long)) {
    std::optional<std::string> answer =
        too_long ? std::optional<std::string>(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")
                 : answer_line(server, line);
    if (!answer) continue;
    out << *answer << '\n';
    out.flush();
    if (!out) return "standard output is closed";
  }
  if (in.bad()) return "standard input could not be read";
  return std::nullopt;
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 1 || args[0] == "--help" || args[0] == "-h") {
    print_line(kUsage);
    return 2;
  }
  const std::string folder(args[0]);
  static const ReadOnlyFileAccess files;
  static CallCaches caches;
  // The project check comes before anything is read from standard input; it
  // needs zazuv.yaml only. The whole folder is then read on a thread of its
  // own while the handshake is answered, and the first call finds it kept.
  if (!view::is_project(files, folder)) {
    print_line("zazuv-mcp: not a Zazuv project: " + folder);
    return 2;
  }
  try {
    caches.first_read = std::thread([&folder] { (void)view::load(files, folder, &caches.view); });
  } catch (const std::system_error&) {
    (void)view::load(files, folder, &caches.view);  // no thread to be had: read it now
  }
  // A client that goes away must end the program with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  const McpServer server{folder, files, &caches};
  auto failure = serve(server, std::cin, std::cout);
  caches.settle();
  if (failure) {
    print_line("zazuv-mcp: " + *failure);
    return 1;
  }
  return 0;
}

}  // namespace zazuv::mcp
