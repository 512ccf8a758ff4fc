/*
 * Renders a codex entry's front matter as YAML text in a fixed key order. entry_front_matter
 * builds the block from the record's own fields, its extra map and its meta map. For aliases, name
 * and family it reads the loose value into a typed record, turns that back into a loose value and
 * compares the two. An exact match is written in the compact form; anything else goes through
 * extra_key_line, so content the typed record cannot hold is kept. The functions ending in _value
 * build the compared side and those ending in _yaml the text, so each pair has to change together.
 */
#include "core/codex/entry_yaml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/yaml/writer.hpp"
#include "core/codex/read_entry.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/front_split.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::codex {
namespace {

using yaml::Generic;

// Keys of the extra map that the trailing loop leaves out. They belong to fixed places earlier in
// the block, and writing them again would give the mapping a duplicate key. A new key with a place
// of its own has to be listed here too.
constexpr std::string_view kNotTrailing[] = {"id",       "title", "kind", "aliases", "summary", "tint",
                                             "portrait", "portrait_focus", "link", "name", "family"};

std::string_view case_word(AliasCase c) {
  switch (c) {
    case AliasCase::sensitive: return "sensitive";
    case AliasCase::insensitive: return "insensitive";
    case AliasCase::auto_: break;
  }
  return "auto";
}

std::string strip_yaml_breaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string render_entry_value(std::string_view key, const Generic& value) { return to_yaml_text(key, yaml::to_value(value)); }

const Generic* find_extra_value(const Generic::Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

std::optional<std::string> aliases_line(const Generic::Map& extra) {
  const Generic* value = find_extra_value(extra, "aliases");
  if (!value) return std::nullopt;
  Warnings warnings;
  const std::vector<Alias> aliases = read_aliases(value, warnings);
  Generic::List items;
  for (const Alias& a : aliases) items.push_back(alias_value(a));
  // alias_value leaves out a case of auto, so a stored { text: Bob, case: auto } cannot compare
  // equal and is written through extra_key_line instead.
  if (warnings.empty() && !aliases.empty() && Generic::of_list(std::move(items)) == *value) return aliases_yaml(aliases);
  return extra_key_line(extra, "aliases");
}

std::optional<std::string> name_line(const Generic::Map& extra) {
  const Generic* value = find_extra_value(extra, "name");
  if (!value) return std::nullopt;
  // A key beyond the six that entry_name_value can build makes the comparison fail, and the line
  // is then written from the loose value so that key is not lost.
  if (auto name = read_entry_name(value); name && entry_name_value(*name) == *value) return entry_name_yaml(*name);
  return extra_key_line(extra, "name");
}

std::optional<std::string> family_line(const Generic::Map& extra) {
  const Generic* value = find_extra_value(extra, "family");
  if (!value) return std::nullopt;
  Warnings warnings;
  const std::vector<FamilyLink> links = read_family(value, "", warnings);
  // An empty list takes the fallback as well, since family_yaml gives no line for it and the key
  // would vanish.
  if (warnings.empty() && !links.empty() && family_value(links) == *value) return family_yaml(links);
  return extra_key_line(extra, "family");
}

}  // namespace

Generic alias_value(const Alias& alias) {
  if (alias.case_ == AliasCase::auto_ && !alias.disabled) return Generic::of_text(alias.text);
  // A loose map keeps its keys sorted; aliases_yaml writes the file order.
  Generic::Map m{{"text", Generic::of_text(alias.text)}};
  if (alias.case_ != AliasCase::auto_) m["case"] = Generic::of_text(std::string(case_word(alias.case_)));
  if (alias.disabled) m["disabled"] = Generic::of_bool(true);
  return Generic::of_map(std::move(m));
}

Generic family_value(const std::vector<FamilyLink>& family) {
  Generic::List items;
  for (const FamilyLink& link : family) {
    items.push_back(Generic::of_map({{"of", Generic::of_text(link.of)},
                                     {"relation", Generic::of_text(std::string(relation_word(link.relation)))}}));
  }
  return Generic::of_list(std::move(items));
}

std::optional<std::string> aliases_yaml(const std::vector<Alias>& aliases) {
  if (aliases.empty()) return std::nullopt;
  yaml::Value list = yaml::Value::sequence();
  for (const Alias& a : aliases) {
    if (a.case_ == AliasCase::auto_ && !a.disabled) {
      list.items.push_back(yaml::Value::of_text(a.text));
      continue;
    }
    std::vector<yaml::Entry> entries;
    entries.push_back({yaml::Value::of_text("text"), yaml::Value::of_text(a.text)});
    if (a.case_ != AliasCase::auto_)
      entries.push_back({yaml::Value::of_text("case"), yaml::Value::of_text(std::string(case_word(a.case_)))});
    if (a.disabled) entries.push_back({yaml::Value::of_text("disabled"), yaml::Value::of_bool(true)});
    list.items.push_back(yaml::Value::mapping(std::move(entries)));
  }
  return format::space_flow_braces(yaml::write_flow_entry("aliases", list));
}

Generic entry_name_value(const EntryName& name) {
  Generic::Map m{{"culture", Generic::of_text(name.culture)}};
  const std::pair<const char*, const std::optional<std::string>*> parts[] = {
      {"given", &name.given}, {"family", &name.family}, {"single", &name.single},
      {"patronym", &name.patronym}, {"native", &name.native}};
  for (const auto& [key, value] : parts) {
    // A part that is set but empty still gets its key; only an unset one is left out, and
    // entry_name_yaml follows the same rule.
    if (*value) m[key] = Generic::of_text(**value);
  }
  return Generic::of_map(std::move(m));
}

std::string entry_name_yaml(const EntryName& name) {
  std::vector<yaml::Entry> entries;
  entries.push_back({yaml::Value::of_text("culture"), yaml::Value::of_text(name.culture)});
  const std::pair<const char*, const std::optional<std::string>*> parts[] = {
      {"given", &name.given}, {"family", &name.family}, {"single", &name.single},
      {"patronym", &name.patronym}, {"native", &name.native}};
  for (const auto& [key, value] : parts) {
    if (*value) entries.push_back({yaml::Value::of_text(key), yaml::Value::of_text(**value)});
  }
  return format::space_flow_braces(yaml::write_flow_entry("name", yaml::Value::mapping(std::move(entries))));
}

std::optional<std::string> family_yaml(const std::vector<FamilyLink>& family) {
  if (family.empty()) return std::nullopt;
  yaml::Value list = yaml::Value::sequence();
  for (const FamilyLink& link : family) {
    // The text puts relation first, although the map from family_value sorts "of" before it; the
    // written order plays no part in the comparison.
    list.items.push_back(yaml::Value::mapping(
        {{yaml::Value::of_text("relation"), yaml::Value::of_text(std::string(relation_word(link.relation)))},
         {yaml::Value::of_text("of"), yaml::Value::of_text(link.of)}}));
  }
  return format::space_flow_braces(yaml::write_flow_entry("family", list));
}

// Cuts the zeros and then a bare point: 0.50 gives 0.5 and 1.00 gives 1. A small negative such as
// -0.001 rounds to -0.00, is cut to -0 and comes out as 0.
std::string format_coordinate(float c) {
  std::string text = fmt::format("{:.2f}", c);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-0") return "0";
  return text;
}

std::string portrait_focus_yaml(float x, float y) {
  return fmt::format("portrait_focus: [{}, {}]", format_coordinate(x), format_coordinate(y));
}

// Renders each entry as if it were a top-level key and then shifts every line of it by two blanks,
// so a value that spans several lines keeps its relative indentation under meta.
std::string meta_block_yaml(const Generic::Map& meta) {
  if (meta.empty()) return {};
  std::string out = "meta:\n";
  for (const auto& [key, value] : meta) {
    const std::string text = render_entry_value(key, value);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      // The loop splits at LF only, so without this a CR before it would stay in the line ahead of
      // the new break.
      if (line.ends_with('\r')) line.remove_suffix(1);
      out += "  ";
      out += line;
      out += '\n';
      pos = end + 1;
    }
  }
  return out;
}

std::optional<std::string> extra_key_line(const Generic::Map& extra, std::string_view key) {
  const Generic* value = find_extra_value(extra, key);
  if (!value) return std::nullopt;
  return format::space_flow_braces(strip_yaml_breaks(render_entry_value(key, *value)));
}

// Collects the trailing keys first, then writes id, title, kind, the codex keys from extra, meta
// and finally the trailing list. The kind comes from the argument, so a kind held in extra is
// ignored. A missing id is written as an empty text.
std::string entry_front_matter(const FrontMatter& front, CodexKind kind, std::string_view fallback_title) {
  std::vector<std::pair<std::string, Generic>> trailing;
  if (front.label) trailing.emplace_back("label", Generic::of_text(*front.label));
  if (front.status) trailing.emplace_back("status", Generic::of_text(*front.status));
  if (front.synopsis) trailing.emplace_back("synopsis", Generic::of_text(*front.synopsis));
  if (!front.keywords.empty()) {
    Generic::List words;
    for (const std::string& w : front.keywords) words.push_back(Generic::of_text(w));
    trailing.emplace_back("keywords", Generic::of_list(std::move(words)));
  }
  if (front.target) trailing.emplace_back("target", Generic::of_int(*front.target));
  for (const auto& [key, value] : front.extra) {
    if (std::find(std::begin(kNotTrailing), std::end(kNotTrailing), key) != std::end(kNotTrailing)) continue;
    trailing.emplace_back(key, value);
  }
  // Added after the extra keys so that it closes the block.
  if (front.trashed_from) trailing.emplace_back("trashed_from", Generic::of_text(*front.trashed_from));

  std::string out;
  out += render_entry_value("id", Generic::of_text(front.id.value_or("")));
  out += render_entry_value("title", Generic::of_text(front.title ? *front.title : std::string(fallback_title)));
  out += fmt::format("kind: {}\n", kind_word(kind));
  if (auto line = aliases_line(front.extra)) out += *line + "\n";
  for (std::string_view key : {"summary", "tint", "portrait"}) {
    const Generic* value = find_extra_value(front.extra, key);
    // A null drops the key here, while a null link further down still goes through the writer.
    if (value && !value->is_null()) out += render_entry_value(key, *value);
  }
  const Generic* focus_value = find_extra_value(front.extra, "portrait_focus");
  // A focus that reads as a pair is rounded to two decimals, so 0.333 becomes 0.33; any other
  // value is kept in the writer's form.
  if (auto focus = read_portrait_focus(focus_value)) {
    out += portrait_focus_yaml((*focus)[0], (*focus)[1]) + "\n";
  } else if (auto line = extra_key_line(front.extra, "portrait_focus")) {
    out += *line + "\n";
  }
  if (auto line = extra_key_line(front.extra, "link")) out += *line + "\n";
  if (auto line = name_line(front.extra)) out += *line + "\n";
  if (auto line = family_line(front.extra)) out += *line + "\n";
  out += meta_block_yaml(front.meta);
  for (const auto& [key, value] : trailing) out += render_entry_value(key, value);
  return frontmatter::fence(out);
}

}  // namespace zazuv::codex
