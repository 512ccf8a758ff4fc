/*
 * Rewrites a block list so that items nobody changed keep their old lines. The old lines under the
 * key are cut into items and comments by split_list_items, while old_list_ids reads the ids of the
 * same items from the parsed value. write_list_items joins both with the new items, and
 * top_list_lines puts the key line on top. The text of a changed item comes from merge_item and
 * render_item. Positions index the ids and the cut items alike, so both must come from the same
 * old list.
 */
#include "core/project/project_file/list_edit.hpp"

#include <algorithm>

#include "base/yaml/writer.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/top_key_edit.hpp"
#include "core/project/project_file/yaml_text.hpp"

namespace zazuv::plot {

namespace {

// "- ..." or a lone "-" once the leading blanks are gone, trailing blanks
// and line breaks ignored.
bool starts_item(std::string_view line) {
  std::string_view text = yaml::trim_line_breaks(line);
  text.remove_prefix(yaml::indent_width(text));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The dash needs a blank after it or nothing at all: "-x" is a plain scalar in YAML and not an
  // item.
  return text == "-" || text.starts_with("- ");
}

// The comment at the end of an item's first line, after its dash.
std::string_view item_line_comment(std::string_view line) {
  std::string_view text = yaml::trim_line_breaks(line);
  text.remove_prefix(yaml::indent_width(text));
  // The text must start with the dash here, since substr(1) drops one character without looking.
  // Lines that passed starts_item meet this.
  return format::strip_line_comment(text.substr(1));
}

bool in_order(std::string_view key, std::span<const std::string_view> order) {
  return std::find(order.begin(), order.end(), key) != order.end();
}

}  // namespace

std::optional<ListBlock> split_list_items(const Lines& lines) {
  ListBlock out;
  // The first line with real content sets the indentation that every item has to share. With blank
  // or comment lines alone there is no list.
  auto base = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !yaml::is_blank_or_comment(l); });
  if (base == lines.end()) return std::nullopt;
  out.indent = yaml::indent_width(*base);
  Lines held;
  for (const std::string& line : lines) {
    if (yaml::is_blank_or_comment(line)) {
      // Held back because the item a comment belongs to is not known until the next dash line.
      held.push_back(line);
      continue;
    }
    const std::size_t width = yaml::indent_width(line);
    if (width == out.indent && starts_item(line)) {
      // The size before the push is the index of the item about to be added: with two items
      // already cut, the held lines get `before` = 2.
      for (std::string& h : held) out.comments.push_back({std::move(h), out.items.size()});
      held.clear();
      out.items.push_back({line});
    } else if (width > out.indent && !out.items.empty()) {
      out.items.back().push_back(line);
    } else {
      // Reached by a line at the list's indentation without a dash, or by one further left. The
      // whole cut is given up then, not just this line.
      return std::nullopt;
    }
  }
  for (std::string& h : held) out.comments.push_back({std::move(h), std::nullopt});
  return out;
}

// Items without a usable id still get an empty entry, so an index here means the same item as in
// ListBlock::items.
std::vector<std::optional<std::string>> old_list_ids(const yaml::Generic* value) {
  std::vector<std::optional<std::string>> out;
  if (!value || !value->as_list()) return out;
  for (const yaml::Generic& item : *value->as_list()) {
    if (item.as_map())
      out.push_back(yaml::nonempty_text(item.find("id")));
    else if (!item.as_list() && !item.is_null())
      out.push_back(yaml::nonempty_text(item));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

std::optional<std::size_t> old_position(const std::vector<std::optional<std::string>>& old_ids, std::string_view id) {
  for (std::size_t i = 0; i < old_ids.size(); ++i)
    if (old_ids[i] && *old_ids[i] == id) return i;
  return std::nullopt;
}

Lines write_list_items(const std::optional<ListBlock>& old, const std::vector<std::optional<std::string>>& old_ids,
                       const std::vector<ListItemText>& items, std::size_t indent, std::string_view ending) {
  // The ids come from the parser and the items from the line cut. If the counts differ, say 3 ids
  // against 2 items, a position could name the wrong item, so no old line or comment is reused.
  const bool use_old = old && old_ids.size() == old->items.size();
  std::vector<bool> taken(use_old ? old->comments.size() : 0, false);
  Lines out;
  for (const ListItemText& item : items) {
    const std::optional<std::size_t> pos = use_old ? item.old_position : std::nullopt;
    if (pos) {
      for (std::size_t c = 0; c < old->comments.size(); ++c) {
        // `taken` stops a comment from being written twice when two new items name the same old
        // position. A comment after the last item has no `before` and so never matches here.
        if (taken[c] || old->comments[c].before != pos) continue;
        out.push_back(reend_line(old->comments[c].line, ending));
        taken[c] = true;
      }
    }
    if (pos && item.unchanged && *pos < old->items.size()) {
      for (const std::string& line : old->items[*pos]) out.push_back(reend_line(line, ending));
      continue;
    }
    std::string line(indent, ' ');
    line += "- ";
    line += item.text;
    // A changed item shrinks to one line, so just the comment on its old dash line can follow it.
    if (pos && *pos < old->items.size()) line += item_line_comment(old->items[*pos].front());
    line += ending;
    out.push_back(std::move(line));
  }
  // What remains are comments after the last item and those before items that were removed or
  // moved out of use; they go to the end. Without a usable old list `taken` is empty, which also
  // keeps `old` from being dereferenced.
  for (std::size_t c = 0; c < taken.size(); ++c)
    if (!taken[c]) out.push_back(reend_line(old->comments[c].line, ending));
  return out;
}

std::optional<Lines> top_list_lines(std::string_view key, const std::vector<ListItemText>& items,
                                    const std::vector<std::optional<std::string>>& old_ids,
                                    const Lines& continuation, std::string_view comment, std::string_view ending) {
  if (items.empty()) return std::nullopt;
  const std::optional<ListBlock> old = split_list_items(continuation);
  // The comment is joined right after the colon, so it must bring its own leading blank.
  Lines out{std::string(key) + ":" + std::string(comment) + std::string(ending)};
  Lines written = write_list_items(old, old_ids, items, old ? old->indent : 2, ending);
  out.insert(out.end(), written.begin(), written.end());
  return out;
}

std::optional<Lines> plotlines_lines(const std::vector<ListItemText>& items,
                                     const std::vector<std::optional<std::string>>& old_ids,
                                     const Lines& continuation, std::string_view comment, std::string_view ending) {
  return top_list_lines("plotlines", items, old_ids, continuation, comment, ending);
}

std::optional<Lines> codex_kinds_lines(const std::vector<ListItemText>& items,
                                       const std::vector<std::optional<std::string>>& old_ids,
                                       const Lines& continuation, std::string_view comment, std::string_view ending) {
  return top_list_lines("codex_kinds", items, old_ids, continuation, comment, ending);
}

yaml::Generic merge_item(const KnownEntries& known, const yaml::Generic* old_item,
                         std::span<const std::string_view> order) {
  yaml::Generic::Map map;
  for (const auto& [key, value] : known) map[key] = value;
  // An old key named in `order` but absent from `known` is dropped, which is how a cleared value
  // disappears. With `order` id, name, color and no color in `known`, an old color goes away while
  // an old `note` stays.
  if (old_item && old_item->as_map())
    for (const auto& [key, value] : *old_item->as_map())
      if (!in_order(key, order) && !map.contains(key)) map[key] = value;
  return yaml::Generic::of_map(std::move(map));
}

std::string render_item(const yaml::Generic& value, std::span<const std::string_view> order) {
  const yaml::Generic::Map* map = value.as_map();
  if (!map) {
    const yaml::Value v = yaml::to_value(value);
    return std::string(yaml::trim_space(v.is_scalar() ? yaml::write_scalar(v) : yaml::write_flow(v)));
  }
  yaml::Value out = yaml::Value::mapping();
  for (std::string_view key : order)
    if (auto it = map->find(std::string(key)); it != map->end()) out.add(it->first, yaml::to_value(it->second));
  // Keys outside `order` follow in the map's own order.
  for (const auto& [key, v] : *map)
    if (!in_order(key, order)) out.add(key, yaml::to_value(v));
  return format::space_flow_braces(yaml::write_flow(out));
}

}  // namespace zazuv::plot
