#pragma once
// Merging a freshly rendered YAML block into the lines a file has now.
//
// An entry whose value did not change keeps the writer's own lines
// (comments, quoting, spacing); a changed entry takes the new lines,
// recursing into nested mappings and lists where the schema allows; an
// entry the schema does not know is kept; a known entry that is gone is
// dropped; a new entry is added. When the old lines have a shape the merge
// does not follow, it fails and the caller writes the new rendering.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/project_file/yaml_merge_lines.hpp"

namespace zazuv::yamlmerge {

// What the merge may know about one nested key.
struct NestedSpec {
  std::string key;
  std::vector<std::string> keys;  // the known keys one level down (of each item for a list)
  std::vector<NestedSpec> nested;
  bool is_list = false;           // the value is a list of mappings
};

std::optional<Lines> merge_block(const Lines& old_lines, const Lines& new_lines,
                                 std::span<const std::string> level_keys,
                                 std::span<const NestedSpec> nested, std::string_view ending);

std::optional<Lines> merge_list_item(const Lines& old_item, std::size_t dash_indent,
                                     std::string_view new_item_text,
                                     std::span<const std::string> item_keys, std::string_view ending);

// For each new item, the index of its old partner or none.
std::vector<std::optional<std::size_t>> match_items(const std::vector<std::optional<yaml::Generic>>& old_items,
                                                    const std::vector<std::optional<yaml::Generic>>& new_items);

std::optional<std::string> extend_flow_item(std::string_view new_line, std::size_t indent,
                                            const std::vector<std::pair<std::string, yaml::Generic>>& extra,
                                            std::string_view comment, std::string_view ending);

// The value of an entry ("key: value" lines), or none when it does not read.
std::optional<yaml::Generic> entry_value(const Lines& entry_lines, std::size_t indent);
// The mapping a list item ("- ..." lines) holds, or none.
std::optional<yaml::Generic> item_value(const Lines& item_lines, std::size_t indent);

}  // namespace zazuv::yamlmerge
