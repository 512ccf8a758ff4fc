/*
 * Combines an old and a new rendering of one YAML mapping block, choosing between their lines
 * entry by entry. merge_block splits both sides, compares parsed values and calls itself again on
 * the lines below a nested key; list items are paired first and reach it through merge_list_item,
 * which blanks out their dash. An empty optional means that a step cannot follow the text: inside
 * a nested step it leads to a coarser replacement, at the top it goes back to the caller. No state
 * outlives a call, and emitted lines get the line break passed as `ending`.
 */
#include "core/project/project_file/yaml_merge.hpp"

#include <algorithm>

#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"

namespace zazuv::yamlmerge {

namespace {

bool contains(std::span<const std::string> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void append(Lines& out, const Lines& lines, std::string_view ending) {
  for (const auto& l : lines) out.push_back(set_line_ending(l, ending));
}

void append_reindented(Lines& out, const Lines& lines, std::size_t from, std::size_t to, std::string_view ending) {
  for (const auto& l : lines) out.push_back(reindent_line(l, from, to, ending));
}

std::optional<yaml::Generic> read_generic(std::string_view text) {
  auto v = yaml::parse(text);
  if (!v) return std::nullopt;
  return yaml::to_generic(*v);
}

// Needs at least one line, as begin() + 1 is undefined on an empty vector. The callers test
// has_block_value first, which is false for an entry without lines.
Lines tail(const Lines& lines) { return Lines(lines.begin() + 1, lines.end()); }

// Step for an entry the merge cannot follow structurally: the new lines,
// keeping the old one-line entry's comment when the new line has none.
Lines replace_entry(const Entry& old_e, std::size_t old_base, const Entry& new_e, std::size_t new_base,
                    std::string_view ending) {
  Lines out;
  if (old_e.lines.size() == 1 && new_e.lines.size() == 1) {
    // Old "  title: A  # keep" at base 2 and new "title: B" at base 0 give "  title: B  # keep".
    // The old comment comes with the blanks before its "#", so it is appended as it stands.
    std::string line(old_base, ' ');
    line += trim_line_breaks(strip_indent(new_e.lines[0], new_base));
    std::string_view old_comment = key_line_comment(old_e.lines[0], old_e.key.size());
    if (!old_comment.empty() && key_line_comment(new_e.lines[0], new_e.key.size()).empty()) line += old_comment;
    line += ending;
    out.push_back(std::move(line));
    return out;
  }
  append_reindented(out, new_e.lines, new_base, old_base, ending);
  return out;
}

std::optional<Lines> merge_nested_map(const Entry& old_e, const Entry& new_e, const NestedSpec& spec,
                                      std::string_view ending) {
  // A bare "key:" also passes has_block_value, so the size tests are what guarantee a body on both
  // sides.
  if (!has_block_value(old_e) || !has_block_value(new_e) || old_e.lines.size() < 2 || new_e.lines.size() < 2)
    return std::nullopt;
  auto body = merge_block(tail(old_e.lines), tail(new_e.lines), spec.keys, spec.nested, ending);
  if (!body) return std::nullopt;
  // The merge covers the lines below the key, so the old key line is reused and a comment behind
  // "key:" survives.
  Lines out{set_line_ending(old_e.lines[0], ending)};
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

// Accepts a one-line flow mapping whose dash stands exactly at `dash_indent`; "  - {a: 1}  # x"
// passes for 2. Just the two ends of the text are tested, the inside is not parsed.
bool is_flow_item(std::string_view line, std::size_t dash_indent) {
  std::string_view t = trim_line_breaks(line);
  if (yaml::indent_width(t) != dash_indent) return false;
  t.remove_prefix(dash_indent);
  std::string_view comment = format::trailing_comment(t);
  t = yaml::trim_blanks(t.substr(0, t.size() - comment.size()));
  return t.starts_with("- {") && t.ends_with('}');
}

// Reduces an old item to the known keys so that it can be compared with a newly rendered one. The
// item must hold a mapping, since as_map() is dereferenced unchecked; item_value returns no other
// kind.
yaml::Generic without_keys_outside(const yaml::Generic& item, std::span<const std::string> keys) {
  yaml::Generic::Map kept;
  for (const auto& [k, v] : *item.as_map())
    if (contains(keys, k)) kept.emplace(k, v);
  return yaml::Generic::of_map(std::move(kept));
}

std::vector<std::pair<std::string, yaml::Generic>> pairs_outside(const yaml::Generic& item,
                                                                 std::span<const std::string> keys) {
  std::vector<std::pair<std::string, yaml::Generic>> out;
  for (const auto& [k, v] : *item.as_map())
    if (!contains(keys, k)) out.emplace_back(k, v);
  return out;
}

std::string join(const Lines& lines) { return yaml::join_lines(lines); }

std::optional<Lines> merge_nested_list(const Entry& old_e, const Entry& new_e, const NestedSpec& spec,
                                       std::string_view ending) {
  if (!has_block_value(old_e) || !has_block_value(new_e)) return std::nullopt;
  auto old_list = split_list_items(tail(old_e.lines));
  auto new_list = split_list_items(tail(new_e.lines));
  if (!old_list || !new_list) return std::nullopt;
  std::vector<std::optional<yaml::Generic>> old_vals, new_vals;
  for (const auto& item : old_list->items) old_vals.push_back(item_value(item, old_list->dash_indent));
  for (const auto& item : new_list->items) new_vals.push_back(item_value(item, new_list->dash_indent));
  auto pairs = match_items(old_vals, new_vals);

  Lines out{set_line_ending(old_e.lines[0], ending)};
  // Comments above the first item stay where the writer put them.
  append(out, old_list->leading, ending);
  std::size_t old_dash = old_list->dash_indent;
  // The new list sets order and number of the items. An old item without a partner is not copied,
  // and comments below it go too, because split_list_items files them under that item.
  for (std::size_t k = 0; k < new_list->items.size(); ++k) {
    const Lines& new_item = new_list->items[k];
    if (auto p = pairs[k]) {
      const Lines& old_item = old_list->items[*p];
      const auto& ov = old_vals[*p];
      const auto& nv = new_vals[k];
      // With known key "name", old {name: a, x: 1} reduces to {name: a}; if the new item equals
      // that, the old lines stay and x with them.
      if (ov && nv && without_keys_outside(*ov, spec.keys) == *nv) {
        append(out, old_item, ending);
        continue;
      }
      // A flow item has no lines to merge one by one, so the new line is taken and the unknown
      // pairs and comment of the old one are added to it. If that fails, the block merge below is
      // tried.
      if (ov && old_item.size() == 1 && new_item.size() == 1 && is_flow_item(old_item[0], old_dash)) {
        auto line = extend_flow_item(new_item[0], old_dash, pairs_outside(*ov, spec.keys),
                                     format::trailing_comment(old_item[0]), ending);
        if (line) {
          out.push_back(std::move(*line));
          continue;
        }
      }
      if (auto merged = merge_list_item(old_item, old_dash, join(new_item), spec.keys, ending)) {
        out.insert(out.end(), merged->begin(), merged->end());
        continue;
      }
    }
    // Reached by new items without a partner and by pairs that no step above could merge; the
    // latter take the new lines alone.
    append_reindented(out, new_item, new_list->dash_indent, old_dash, ending);
  }
  return out;
}

// The lines of a list item as a mapping block: "- " becomes two blanks, a
// lone "-" line is left out. None for a first line that is no dash line.
struct ItemBody {
  bool dash_alone = false;
  Lines body;
};

// Turns an item into lines that split_entries can read. With the dash at 2, "  - name: a" becomes
// "    name: a", level with the item's other keys when these start two columns after the dash.
std::optional<ItemBody> item_body(const Lines& item, std::size_t dash_indent) {
  if (item.empty()) return std::nullopt;
  std::string_view first = trim_line_breaks(item[0]);
  if (yaml::indent_width(first) < dash_indent) return std::nullopt;
  first.remove_prefix(dash_indent);
  ItemBody out;
  if (first == "-") {
    out.dash_alone = true;
  } else if (first.starts_with("- ")) {
    std::string line(dash_indent + 2, ' ');
    // Cut from item[0] and not from `first`, so the line keeps its own line break.
    line += std::string_view(item[0]).substr(dash_indent + 2);
    out.body.push_back(std::move(line));
  } else {
    return std::nullopt;
  }
  out.body.insert(out.body.end(), item.begin() + 1, item.end());
  return out;
}

}  // namespace

// Dedenting makes the entry a document of its own. It must parse to a mapping of exactly one pair;
// anything else counts as unreadable, and merge_block then treats the entry as changed.
std::optional<yaml::Generic> entry_value(const Lines& entry_lines, std::size_t indent) {
  auto g = read_generic(dedent_lines(entry_lines, indent));
  if (!g || !g->as_map() || g->as_map()->size() != 1) return std::nullopt;
  return g->as_map()->begin()->second;
}

// A scalar item such as "- a" gives none, just like text that does not parse. match_items can
// still pair such an item by position.
std::optional<yaml::Generic> item_value(const Lines& item_lines, std::size_t indent) {
  auto g = read_generic(dedent_lines(item_lines, indent));
  if (!g || !g->as_list() || g->as_list()->size() != 1) return std::nullopt;
  const yaml::Generic& item = g->as_list()->front();
  if (!item.as_map()) return std::nullopt;
  return item;
}

// Pairs by equal "name" first, then by position. Each old item is given away at most once, so with
// duplicate names the first free one wins.
std::vector<std::optional<std::size_t>> match_items(const std::vector<std::optional<yaml::Generic>>& old_items,
                                                    const std::vector<std::optional<yaml::Generic>>& new_items) {
  auto name_of = [](const std::optional<yaml::Generic>& v) -> const std::string* {
    if (!v) return nullptr;
    const yaml::Generic* n = v->find("name");
    return n ? n->as_text() : nullptr;
  };
  std::vector<std::optional<std::size_t>> out(new_items.size());
  std::vector<bool> taken(old_items.size(), false);
  for (std::size_t k = 0; k < new_items.size(); ++k) {
    const std::string* name = name_of(new_items[k]);
    if (!name) continue;
    for (std::size_t j = 0; j < old_items.size(); ++j) {
      const std::string* old_name = name_of(old_items[j]);
      if (!taken[j] && old_name && *old_name == *name) {
        out[k] = j;
        taken[j] = true;
        break;
      }
    }
  }
  // Equal counts suggest items edited in place. Old [a, b] and new [a, c] pair c with b's slot;
  // for new [b, c], b has already taken slot 1, so c stays without a partner.
  if (old_items.size() == new_items.size()) {
    for (std::size_t k = 0; k < new_items.size(); ++k) {
      if (!out[k] && !taken[k]) {
        out[k] = k;
        taken[k] = true;
      }
    }
  }
  return out;
}

// Rebuilds the line from its inner text: "- { name: b }" with the extra pair x = 1 becomes "- {
// name: b, x: 1 }", followed by the comment and the line break.
std::optional<std::string> extend_flow_item(std::string_view new_line, std::size_t indent,
                                            const std::vector<std::pair<std::string, yaml::Generic>>& extra,
                                            std::string_view comment, std::string_view ending) {
  std::string_view t = trim_line_breaks(new_line);
  t.remove_prefix(yaml::indent_width(t));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // Four characters are the shortest match, "- {}", which keeps the length t.size() - 4 below from
  // wrapping around. A new line with a comment of its own does not end in "}" and is refused.
  if (!t.starts_with("- {") || !t.ends_with('}') || t.size() < 4) return std::nullopt;
  std::string inner(t.substr(3, t.size() - 4));
  while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\t')) inner.pop_back();
  bool empty_inner = yaml::trim_blanks(inner).empty();
  for (const auto& [key, value] : extra) {
    // Keys are written without quotes, so one holding a character that flow syntax could misread
    // ends the attempt.
    if (key.empty() || key.find_first_of(":,{}[]#\"'") != std::string::npos) return std::nullopt;
    yaml::Value v = yaml::to_value(value);
    std::string rendered = v.is_scalar() ? yaml::write_scalar(v, yaml::Context::Flow) : yaml::write_flow(v);
    // A line break in the value would split the item over two lines, which a one-line result
    // cannot hold.
    if (rendered.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    // "- {}" gains its first pair without a comma in front.
    if (empty_inner) {
      inner = " ";
      empty_inner = false;
    } else {
      inner += ", ";
    }
    inner += key;
    inner += ": ";
    inner += rendered;
  }
  std::string out(indent, ' ');
  out += "- {";
  out += inner;
  out += " }";
  out += comment;
  out += ending;
  return out;
}

// Both items are merged as mapping blocks, then the dash is put back on the first line. No nested
// specs are passed on, so a changed value inside an item is replaced as a whole.
std::optional<Lines> merge_list_item(const Lines& old_item, std::size_t dash_indent,
                                     std::string_view new_item_text,
                                     std::span<const std::string> item_keys, std::string_view ending) {
  auto old_body = item_body(old_item, dash_indent);
  if (!old_body) return std::nullopt;
  Lines new_lines = yaml::split_lines(new_item_text);
  // The new text may be indented differently from the old, so its dash column is read from its own
  // first line.
  std::size_t new_dash = new_lines.empty() ? 0 : yaml::indent_width(new_lines[0]);
  auto new_body = item_body(new_lines, new_dash);
  if (!new_body) return std::nullopt;
  auto merged = merge_block(old_body->body, new_body->body, item_keys, {}, ending);
  if (!merged) return std::nullopt;
  // A lone "-" sits on a line of its own and is simply placed back above the merged body.
  if (old_body->dash_alone) {
    Lines out{set_line_ending(old_item[0], ending)};
    out.insert(out.end(), merged->begin(), merged->end());
    return out;
  }
  if (merged->empty()) return std::nullopt;
  std::string& first = merged->front();
  std::size_t lead = dash_indent + 2;
  // The dash can go back only where a key starts right at `lead`. When the first entry was
  // dropped, a blank line or a comment may have moved to the front, and the merge gives up.
  if (yaml::indent_width(first) != lead || first.size() <= lead) return std::nullopt;
  char c = first[lead];
  if (c == '\t' || c == '#' || c == '\r' || c == '\n') return std::nullopt;
  first = std::string(dash_indent, ' ') + "- " + first.substr(lead);
  return merged;
}

// Walks the old entries in their order, so the file's own order wins over the rendered one. It
// fails only when one side cannot be split; a nested step that fails costs just that entry its
// finer merge.
std::optional<Lines> merge_block(const Lines& old_lines, const Lines& new_lines,
                                 std::span<const std::string> level_keys,
                                 std::span<const NestedSpec> nested, std::string_view ending) {
  auto old_split = split_entries(old_lines);
  auto new_split = split_entries(new_lines);
  if (!old_split || !new_split) return std::nullopt;
  std::size_t old_base = old_split->indent;
  std::size_t new_base = new_split->indent;
  std::vector<bool> used(new_split->entries.size(), false);
  Lines out;
  for (const Entry& old_e : old_split->entries) {
    auto hit = std::find_if(new_split->entries.begin(), new_split->entries.end(),
                            [&](const Entry& e) { return e.key == old_e.key; });
    if (hit == new_split->entries.end()) {
      // A known key missing from the new block was removed on purpose of the data, so its lines
      // and the comments above it go; an unknown key keeps both.
      if (!contains(level_keys, old_e.key)) {
        append(out, old_e.leading, ending);
        append(out, old_e.lines, ending);
      }
      continue;
    }
    used[static_cast<std::size_t>(hit - new_split->entries.begin())] = true;
    const Entry& new_e = *hit;
    append(out, old_e.leading, ending);
    auto ov = entry_value(old_e.lines, old_base);
    auto nv = entry_value(new_e.lines, new_base);
    // Values are compared, not text: title: "A" and title: A are equal, so the old quoting stays.
    // If either side is unreadable, the entry is treated as changed.
    if (ov && nv && *ov == *nv) {
      append(out, old_e.lines, ending);
      continue;
    }
    auto spec = std::find_if(nested.begin(), nested.end(), [&](const NestedSpec& s) { return s.key == old_e.key; });
    std::optional<Lines> piece;
    if (spec != nested.end())
      piece = spec->is_list ? merge_nested_list(old_e, new_e, *spec, ending)
                            : merge_nested_map(old_e, new_e, *spec, ending);
    if (!piece) piece = replace_entry(old_e, old_base, new_e, new_base, ending);
    out.insert(out.end(), piece->begin(), piece->end());
  }
  // Entries that matched no old key follow the old ones in rendered order, but stand before the
  // block's closing comments.
  for (std::size_t i = 0; i < new_split->entries.size(); ++i) {
    if (used[i]) continue;
    append_reindented(out, new_split->entries[i].leading, new_base, old_base, ending);
    append_reindented(out, new_split->entries[i].lines, new_base, old_base, ending);
  }
  append(out, old_split->trailing, ending);
  return out;
}

}  // namespace zazuv::yamlmerge
