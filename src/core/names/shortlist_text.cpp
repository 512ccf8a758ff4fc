#include "core/names/shortlist_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/generic_codec.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/names/name_json.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::names {

namespace {

// An item of the list as a name, or the reader's reason.
struct ShortlistItemRead {
  std::optional<GeneratedName> name;
  std::string item_json;
  std::string reason;
};

yaml::Value text_value(std::string_view s) { return yaml::Value::of_text(std::string(s)); }

yaml::Value part_value(const NamePart& part) {
  yaml::Value v = yaml::Value::mapping();
  v.add("kind", text_value(json::enum_text(part.kind)));
  v.add("text", text_value(part.text));
  if (part.native) v.add("native", text_value(*part.native));
  v.add("culture", text_value(part.culture));
  v.flow = true;
  return v;
}

yaml::Value name_value(const GeneratedName& name) {
  yaml::Value parts = yaml::Value::sequence();
  for (const NamePart& p : name.parts) parts.items.push_back(part_value(p));
  parts.flow = true;
  yaml::Value v = yaml::Value::mapping();
  v.add("display", text_value(name.display));
  v.add("culture", text_value(name.culture));
  v.add("order", text_value(json::enum_text(name.order)));
  v.add("gender", text_value(json::enum_text(name.gender)));
  v.add("parts", std::move(parts));
  v.flow = true;
  return v;
}

// The pieces of a text, each with its line feed; a last piece without one
// is a line too.
std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

ShortlistItemRead read_item(const yaml::Value& item) {
  ShortlistItemRead out;
  out.item_json = json::to_json(yaml::to_generic(item));
  auto parsed = json::parse(out.item_json);
  if (!parsed) {
    out.reason = parsed.error().message;
    return out;
  }
  auto name = json::read<GeneratedName>(*parsed);
  if (!name) {
    out.reason = name.error().message;
    return out;
  }
  out.name = std::move(*name);
  return out;
}

std::optional<std::string> display_of_entry(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc || !doc->is_sequence() || doc->items.empty()) return std::nullopt;
  auto read = read_item(doc->items[0]);
  if (!read.name) return std::nullopt;
  return read.name->display;
}

}  // namespace

std::string format_entry_line(const GeneratedName& name) {
  std::string flow = yaml::write_flow(name_value(name));
  while (!flow.empty() && flow.back() == '\n') flow.pop_back();
  return "- " + format::space_flow_braces(flow) + "\n";
}

std::optional<ShortlistLines> parse_shortlist_lines(std::string_view text) {
  ShortlistLines out;
  bool in_entries = false;
  for (std::string_view line : cut_lines(text)) {
    const std::string_view t = without_line_end(line);
    if (t == "-" || t.starts_with("- ")) {
      in_entries = true;
      out.entries.push_back({std::string(line), std::nullopt});
      continue;
    }
    if (!in_entries) {
      const std::string_view trimmed = trim_blanks(line);
      if (trimmed.empty() || trimmed.front() == '#') {
        out.leading += line;
        continue;
      }
      return std::nullopt;
    }
    if (t.empty() || t.front() == ' ' || t.front() == '\t' || t.front() == '#') {
      out.entries.back().text += line;
      continue;
    }
    return std::nullopt;
  }
  for (ShortlistEntry& e : out.entries) e.display = display_of_entry(e.text);
  return out;
}

std::vector<GeneratedName> parse_shortlist(std::string_view text) {
  std::vector<yaml::Value> items;
  auto doc = yaml::parse(text);
  if (doc && (doc->is_null() || doc->is_sequence())) {
    if (doc->is_sequence()) items = std::move(doc->items);
  } else {
    const std::string reason = doc ? std::string("not a list") : doc.error().text();
    util::warn(fmt::format("{}: {}; reading it line by line", kShortlistFile, reason));
    for (std::string_view line : cut_lines(text)) {
      auto one = yaml::parse(line);
      if (!one || one->is_null()) continue;
      if (one->is_sequence()) {
        for (yaml::Value& v : one->items) items.push_back(std::move(v));
      } else {
        items.push_back(std::move(*one));
      }
    }
  }
  std::vector<GeneratedName> out;
  for (const yaml::Value& item : items) {
    ShortlistItemRead read = read_item(item);
    if (!read.name) {
      util::warn(fmt::format("{}: skipped {}: {}", kShortlistFile, read.item_json, read.reason));
      continue;
    }
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const GeneratedName& n) { return n.display == read.name->display; });
    if (!seen) out.push_back(std::move(*read.name));
  }
  return out;
}

void push_line(std::string& buffer, std::string_view piece) {
  if (!buffer.empty() && buffer.back() != '\n') buffer += '\n';
  buffer += piece;
}

}  // namespace zazuv::names
