/*
 * Turns one line of JSON-RPC text into at most one reply. answer_line checks the message in
 * stages, and the stage that fails decides the error code and the id sent back. A message that
 * passes goes to call_method, which picks the work by method name and hands back an Outcome for
 * answer_line to write as a result or an error. Nothing here checks that initialize came before
 * other methods.
 */
#include "mcp/jsonrpc.hpp"

#include <array>

#include "base/json/parse.hpp"
#include "base/json/writer.hpp"

namespace zazuv::mcp {
namespace {

constexpr std::array<std::string_view, 5> kSupported = {
    "2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

std::string error_reply(const json::Value& id, int code, std::string_view message) {
  json::Value error = json::Value::object();
  error.add("code", code);
  error.add("message", message);
  json::Value reply = json::Value::object();
  reply.add("jsonrpc", "2.0");
  reply.add("id", id);
  reply.add("error", std::move(error));
  return json::write(reply);
}

std::string result_reply(const json::Value& id, json::Value result) {
  json::Value reply = json::Value::object();
  reply.add("jsonrpc", "2.0");
  reply.add("id", id);
  reply.add("result", std::move(result));
  return json::write(reply);
}

// A null id still counts as present, so that message is a request and gets an answer; only leaving
// id out makes a notification.
bool valid_id(const json::Value& id) { return id.is_string() || id.is_number() || id.is_null(); }

// A failed tool call is still a JSON-RPC result, with the failure told by isError; error replies
// are kept for requests that could not be dispatched.
json::Value tool_result(const ToolResult& r) {
  json::Value item = json::Value::object();
  item.add("type", "text");
  item.add("text", r.text);
  json::Value content = json::Value::array();
  content.push_back(std::move(item));
  json::Value result = json::Value::object();
  result.add("content", std::move(content));
  result.add("isError", r.is_error);
  return result;
}

// When result is set, code and message are not read. The empty object that ping gives is still a
// set result.
struct Outcome {
  std::optional<json::Value> result;
  int code = 0;
  std::string message;
};

Outcome ok(json::Value v) { return {std::move(v), 0, {}}; }
Outcome err(int code, std::string message) { return {std::nullopt, code, std::move(message)}; }

Outcome call_method(const McpServer& server, std::string_view method, const json::Value* params) {
  if (method == "initialize") {
    const json::Value* requested = params ? params->find("protocolVersion") : nullptr;
    return ok(get_info(negotiate_version(requested)));
  }
  if (method == "ping") return ok(json::Value::object());
  if (method == "tools/list") return ok(list_tools());
  if (method == "tools/call") {
    const json::Value* name = params ? params->find("name") : nullptr;
    if (!name || !name->is_string()) return err(rpc::kInvalidParams, "Invalid params: `name` must be a string");
    // params cannot be null here, since name was found through it.
    const json::Value* arguments = params->find("arguments");
    // An explicit null is treated as arguments left out.
    if (arguments && arguments->is_null()) arguments = nullptr;
    if (arguments && !arguments->is_object())
      return err(rpc::kInvalidParams, "Invalid params: `arguments` must be an object");
    return ok(tool_result(call_tool(server, name->as_string(), arguments)));
  }
  return err(rpc::kMethodNotFound, "Method not found");
}

}  // namespace

// A request for "2025-03-26" gets it back; an unlisted version, a number or no version gets
// kLatestProtocol. The view returned never points into the request.
std::string_view negotiate_version(const json::Value* requested) {
  if (requested && requested->is_string()) {
    for (std::string_view v : kSupported)
      if (v == requested->as_string()) return v;
  }
  return kLatestProtocol;
}

std::optional<std::string> answer_line(const McpServer& server, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;

  auto parsed = json::parse(line);
  // No id could be read, so the reply carries null.
  if (!parsed) return error_reply(nullptr, rpc::kParseError, "Parse error");
  const json::Value& message = *parsed;
  // Batches are not part of the protocol versions served here.
  if (!message.is_object()) return error_reply(nullptr, rpc::kInvalidRequest, "Invalid Request");

  const json::Value* id = message.find("id");
  if (id && !valid_id(*id)) return error_reply(nullptr, rpc::kInvalidRequest, "Invalid Request");
  const json::Value* method = message.find("method");
  // A response to a request of ours: this server sends none, so drop it.
  if (!method && (message.find("result") || message.find("error"))) return std::nullopt;

  const json::Value* version = message.find("jsonrpc");
  const json::Value* params = message.find("params");
  // Array params pass here, so a request with them fails later with kInvalidParams, not
  // kInvalidRequest.
  const bool well_formed = version && version->is_string() && version->as_string() == "2.0" &&
                           method && method->is_string() &&
                           (!params || params->is_object() || params->is_array());
  // Tested before the notification rule: {"jsonrpc":"1.0","method":"ping"} has no id, yet is
  // answered with a null one.
  if (!well_formed) return error_reply(id ? *id : json::Value(nullptr), rpc::kInvalidRequest, "Invalid Request");
  // Notifications (initialized, cancelled, anything else) need no answer.
  if (!id) return std::nullopt;

  if (params && !params->is_object()) return error_reply(*id, rpc::kInvalidParams, "Invalid params");
  // Reached only with an id, so a tools/call sent as a notification never runs its tool.
  Outcome outcome = call_method(server, method->as_string(), params);
  if (outcome.result) return result_reply(*id, std::move(*outcome.result));
  return error_reply(*id, outcome.code, outcome.message);
}

}  // namespace zazuv::mcp
