#pragma once
// Block lists of `zazuv.yaml` rewritten item by item: an unchanged item
// keeps its exact old lines (quoting, key order, its own comment), a changed
// or new one becomes one dash line holding a flow mapping, and comment lines
// travel with the item they stand before.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml/generic.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::plot {

// An old block list cut into items.
struct ListBlock {
  struct Comment {
    std::string line;
    std::optional<std::size_t> before;  // the item it stands before; none after the last item
  };
  std::vector<Lines> items;  // each item's lines, its "-" line first
  std::vector<Comment> comments;
  std::size_t indent = 0;
};

// None when the lines are not a block list at one indentation.
std::optional<ListBlock> split_list_items(const Lines& lines);

// One item to write.
struct ListItemText {
  std::string id;
  std::string text;  // the item on one line
  bool unchanged = false;
  std::optional<std::size_t> old_position;
};

// For each item of a key's old value: the trimmed non-blank `id` of a
// mapping item, or the trimmed text of a plain item; none otherwise.
std::vector<std::optional<std::string>> old_list_ids(const yaml::Generic* value);
// The position of the first old id equal to `id`.
std::optional<std::size_t> old_position(const std::vector<std::optional<std::string>>& old_ids, std::string_view id);

Lines write_list_items(const std::optional<ListBlock>& old, const std::vector<std::optional<std::string>>& old_ids,
                       const std::vector<ListItemText>& items, std::size_t indent, std::string_view ending);

// A top-level list key: "key:" with the old key line's comment, then the
// items at the old list's indentation (two blanks without an old list).
// None for an empty list.
std::optional<Lines> top_list_lines(std::string_view key, const std::vector<ListItemText>& items,
                                    const std::vector<std::optional<std::string>>& old_ids,
                                    const Lines& continuation, std::string_view comment, std::string_view ending);
std::optional<Lines> plotlines_lines(const std::vector<ListItemText>& items,
                                     const std::vector<std::optional<std::string>>& old_ids,
                                     const Lines& continuation, std::string_view comment, std::string_view ending);
std::optional<Lines> codex_kinds_lines(const std::vector<ListItemText>& items,
                                       const std::vector<std::optional<std::string>>& old_ids,
                                       const Lines& continuation, std::string_view comment, std::string_view ending);

using KnownEntries = std::vector<std::pair<std::string, yaml::Generic>>;

// The new item: the known entries, then every other key of the old item
// when it was a mapping.
yaml::Generic merge_item(const KnownEntries& known, const yaml::Generic* old_item,
                         std::span<const std::string_view> order);
// A mapping as one flow mapping with the keys of `order` first ("{ id: a,
// name: B }"); any other value as its YAML text.
std::string render_item(const yaml::Generic& value, std::span<const std::string_view> order);

}  // namespace zazuv::plot
