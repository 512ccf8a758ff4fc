#pragma once
// Reading a document's front matter, writing a whole block, and putting an
// id into a file that has none.

#include <optional>
#include <string>
#include <string_view>

#include "base/yaml/generic.hpp"
#include "base/yaml/value.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/frontmatter/front_split.hpp"

namespace zazuv {

namespace frontmatter {

struct ParsedDoc {
  FrontSplit split;
  FrontMatter meta;
};

// The split and the record. A fenced block that holds a plain value (a
// scalar, a list or a tagged value) is not front matter: the text is then
// all body with the empty record. A mapping that does not fit the record,
// or YAML that does not read, is the reader's error.
yaml::Expected<ParsedDoc> parse(std::string_view text);

// The split that `parse` gives, or the plain split when the front matter
// does not parse; for callers that need the body of a broken document.
FrontSplit split_lenient(std::string_view text);

// The whole block for a record, fences included, with "\n" line breaks.
std::string render_meta(const FrontMatter& meta);

// The text with "id: {id}" as the first line of its front matter (a new
// block when it has none).
std::string insert_id(std::string_view text, std::string_view id);

// Some line begins with `id:`, `"id":` or `'id':`.
bool has_id_line(std::string_view yaml);

// The id stored in a file: the front matter's for a ".md" path, else the
// top-level `id` text of the whole text read as YAML.
std::optional<std::string> read_if_markdown(std::string_view path, std::string_view text);

// The length of the mark and the opening fence line of a split with front
// matter (where the YAML starts).
std::size_t opening_length(const FrontSplit& split);

}  // namespace frontmatter

namespace codex {
// The YAML writer's text for the one-entry mapping key: value, line break
// included.
std::string to_yaml_text(std::string_view key, const yaml::Value& value);
}  // namespace codex

}  // namespace zazuv
