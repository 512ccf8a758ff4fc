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

// The search index of the last call and what it was built from; a call
// whose passages are all the same uses it again.
struct SearchCache {
  // A scene or codex passage: the same derived terms (held here, so that
  // their address is never reused) under the same id and title.
  struct Key {
    retrieve::PassageKind kind;
    std::string id;
    std::string title;
    std::shared_ptr<const view::DocumentDerived> derived;
    bool operator==(const Key&) const = default;
  };
  // A memory passage, by what it is built from.
  struct MemoryKey {
    std::string id;
    std::string title;
    std::string summary;
    std::optional<std::string> when;
    std::vector<std::string> changes;
    bool operator==(const MemoryKey&) const = default;
  };
  std::vector<Key> keys;
  std::vector<MemoryKey> memory_keys;
  retrieve::PassageIndex index;
};

// The eight tools in table order.
const std::vector<ToolDef>& definitions();
// Runs the tool of that exact name on the call's view.
ToolAnswer dispatch(std::string_view name, const json::Value& args, const view::FolderView& view,
                    const FileAccess& files, SearchCache* search_cache = nullptr);

// A string member, or none when absent or not a string.
const std::string* optional_str(const json::Value& args, std::string_view key);
// The same, failing with "`{key}` is required".
std::expected<const std::string*, std::string> required_str(const json::Value& args, std::string_view key);

// The search tool and its snippet.
ToolAnswer search(const json::Value& args, const view::FolderView& view, const FileAccess& files,
                  SearchCache* cache = nullptr);
std::string snippet(std::string_view source, std::string_view query);

// A failure text that quotes what the call gave ("not found: " and the id):
// the given text bounded, as every tool error quotes it.
std::string failure(std::string_view what, std::string_view given);

// A number as the tools write it: whole values as integers, others as
// doubles, values that are not finite as null.
json::Value number_value(double v);

}  // namespace zazuv::tools
