#pragma once
// Setting the project's custom field definitions (`fields:` of zazuv.yaml).
//
// The block is rebuilt entry by entry: an unchanged one-line entry keeps
// its line, a changed or new one gets a fresh one-line flow entry, comment
// lines stay with the entry below them, and entries the submitted list
// cannot carry (keys that are not field keys, the structure's `beat`) are
// kept where they stood.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv {

namespace project {
// `has_structure` tells whether the project's plot names a structure (its
// `beat` field is then the structure's and not the writer's).
Result<FileUpdate> fields_update(std::string_view text, std::vector<FieldDef> fields, bool has_structure);
}  // namespace project

namespace format {

Result<void> check_field_defs(const std::vector<FieldDef>& fields);
FieldEntries merge_field_entries(const std::optional<FieldEntries>& old_entries, const std::vector<FieldDef>& fields,
                                 bool has_structure);
// A definition rebuilt for a submitted field, keeping the unknown keys of
// the old one.
yaml::Generic field_value(const yaml::Generic* old_value, const FieldDef& field);

std::optional<std::string> edit_fields_lines(std::string_view text, const FieldEntries& old_entries,
                                             const FieldEntries& new_entries);
Lines fields_block(const Lines& old_block, const FieldEntries& old_entries, const FieldEntries& new_entries,
                   std::string_view ending);
// The first indented line of the block that holds the field's key.
std::optional<std::size_t> find_field_line(const Lines& block, std::string_view key);
// "  key: { type: ..., name: ..., options: [...] }".
std::string field_entry_line(std::string_view key, const yaml::Generic& value);

}  // namespace format
}  // namespace zazuv
