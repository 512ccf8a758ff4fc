#pragma once
// The eight read-only tools: their table and their handlers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/file_access.hpp"
#include "base/json/value.hpp"
#include "mcp/folder_view.hpp"

namespace zazuv::tools {

struct ToolDef {
  std::string name;
  std::string description;
  json::Value input_schema;  // always a JSON object
};

// A tool's answer, or its one-line failure.
using ToolAnswer = std::expected<json::Value, std::string>;

// The eight tools in table order.
const std::vector<ToolDef>& definitions();
// Runs the tool of that exact name on the call's view.
ToolAnswer dispatch(std::string_view name, const json::Value& args, const view::FolderView& view,
                    const FileAccess& files);

// A string member, or none when absent or not a string.
const std::string* optional_str(const json::Value& args, std::string_view key);
// The same, failing with "`{key}` is required".
std::expected<const std::string*, std::string> required_str(const json::Value& args, std::string_view key);

// The search tool and its snippet.
ToolAnswer search(const json::Value& args, const view::FolderView& view, const FileAccess& files);
std::string snippet(std::string_view source, std::string_view query);

// A number as the tools write it: whole values as integers, others as
// doubles, values that are not finite as null.
json::Value number_value(double v);

}  // namespace zazuv::tools
