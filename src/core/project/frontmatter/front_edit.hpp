#pragma once
// Writing changed metadata back into a hand-edited file by changing only
// the lines of the keys that changed.
//
// Comments, blank lines, unknown keys, key order, the byte-order mark, the
// fences and the body survive. Every editor proves its result by reading
// it back: the text must give exactly the new record. None is not a
// failure: the caller then writes the metadata whole.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/value.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {

namespace frontmatter {

// "key: value" on one line as the YAML writer gives it, or none when the
// value needs several lines.
std::optional<std::string> one_line_form(std::string_view key, const yaml::Value& value);

std::optional<std::string> edit_doc_in_place(std::string_view text, const FrontMatter& old_meta,
                                             const FrontMatter& new_meta, std::span<const std::string_view> keys);
// The same over the document key table.
std::optional<std::string> edit_doc_meta(std::string_view text, const FrontMatter& old_meta,
                                         const FrontMatter& new_meta);
// The same for the whole text of a `_folder.yaml`; a changed order list is
// written by `format::set_order_in_place` instead.
std::optional<std::string> edit_yaml_in_place(std::string_view yaml, const FolderMeta& old_meta,
                                              const FolderMeta& new_meta);

}  // namespace frontmatter

namespace format {
// The folder file text with its one-line `order: [...]` replaced.
std::optional<std::string> set_order_in_place(std::string_view text, const std::vector<std::string>& order);
}  // namespace format

}  // namespace zazuv
