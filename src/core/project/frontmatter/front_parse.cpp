/*
 * Joins the text split to the YAML reader. A document is cut into parts, its YAML is read into a
 * record, and a failed read is looked at again to tell broken metadata from a body that merely
 * starts with a fence. The lenient split builds on that strict parse, and id insertion builds on
 * the lenient split, so both also work when the metadata does not read. Splits are views: the text
 * must outlive them.
 */
#include "core/project/frontmatter/front_parse.hpp"

#include <fmt/format.h>

#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {
namespace frontmatter {

namespace {

// A tag of the YAML schema itself ("!!map", "!!str") leaves the value what
// it is; any other tag marks a value of its own kind.
bool is_tagged(const yaml::Value& v) {
  return !v.tag.empty() && !v.tag.starts_with("tag:yaml.org,2002:");
}

// The tag is tested first, so even a mapping counts as a plain value when it carries a tag of its
// own.
bool is_plain_value(const yaml::Value& v) {
  if (is_tagged(v)) return true;
  return !v.is_mapping() && !v.is_null();
}

}  // namespace

std::size_t opening_length(const FrontSplit& split) {
  // The 3 is the dashes of the fence. With a mark and "\r\n" the sum is 3 + 3 + 2 = 8; without a
  // mark and with "\n" it is 4.
  std::size_t mark = split.head.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  return mark + 3 + split.newline.size();
}

yaml::Expected<ParsedDoc> parse(std::string_view text) {
  FrontSplit s = split(text);
  auto meta = read_front_matter(s.yaml);
  if (meta) return ParsedDoc{s, std::move(*meta)};
  // For "---\njust words\n---\n" the record read fails but the YAML is a scalar, so the whole
  // text, fences included, becomes body. A mapping with a badly shaped title keeps its error.
  if (s.has_front_matter) {
    auto value = yaml::parse(s.yaml);
    if (value && is_plain_value(*value)) return ParsedDoc{split_as_body(text), FrontMatter{}};
  }
  return std::unexpected(std::move(meta).error());
}

FrontSplit split_lenient(std::string_view text) {
  auto parsed = parse(text);
  if (parsed) return parsed->split;
  return split(text);
}

std::string render_meta(const FrontMatter& meta) { return fence(write_front_matter(meta)); }

std::string insert_id(std::string_view text, std::string_view id) {
  FrontSplit s = split_lenient(text);
  std::string out;
  out.reserve(text.size() + id.size() + 16);
  // Does not look for an existing id, so the caller must know there is none. The new line takes
  // the opening fence's line break.
  if (s.has_front_matter) {
    std::size_t open = opening_length(s);
    out += text.substr(0, open);
    out += fmt::format("id: {}", id);
    out += s.newline;
    out += text.substr(open);
  } else {
    // Without front matter the head is the byte-order mark or empty, so the mark stays first in
    // the file.
    out += s.head;
    out += fmt::format("---\nid: {}\n---\n", id);
    out += s.body;
  }
  return out;
}

bool has_id_line(std::string_view yaml) {
  for (const auto& line : yaml::split_lines(yaml)) {
    std::string_view l = line;
    // Only the start of a line counts, so an indented `id:` under another key is passed over. No
    // parsing is needed, which lets this work on YAML that does not read.
    if (l.starts_with("id:") || l.starts_with("\"id\":") || l.starts_with("'id':")) return true;
  }
  return false;
}

std::optional<std::string> read_if_markdown(std::string_view path, std::string_view text) {
  if (path.ends_with(".md")) {
    auto parsed = parse(text);
    if (!parsed) return std::nullopt;
    return parsed->meta.id;
  }
  auto value = yaml::parse(text);
  if (!value || !value->is_mapping()) return std::nullopt;
  const yaml::Value* id = value->find("id");
  if (!id || !id->is_text()) return std::nullopt;
  return id->text;
}

}  // namespace frontmatter

namespace codex {
std::string to_yaml_text(std::string_view key, const yaml::Value& value) { return yaml::write_entry(key, value); }
}  // namespace codex

}  // namespace zazuv
