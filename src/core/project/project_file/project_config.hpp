#pragma once
// The record of the project file `zazuv.yaml` and its YAML form.
//
// Keys the record does not own (the plot, plotline, codex-kind, calendar and
// compile sections, the book's logline and synopsis, and anything a writer
// adds) are kept as loose values among the other keys and written back after
// `statuses`, in ascending key order, so a whole-file rewrite loses nothing.
// The tag lists and the field definitions are read tolerantly: a wrong shape
// there is skipped with a warning and never stops a project from opening.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/value.hpp"

namespace zazuv {

enum class CountUnit { words, chars };
inline constexpr std::array<std::string_view, 2> kCountUnitNames = {"words", "chars"};

// The writing targets (`targets:`).
struct Targets {
  std::optional<std::uint32_t> project;
  std::optional<std::uint32_t> session;
  CountUnit unit = CountUnit::words;
  yaml::Generic::Map other;
  bool operator==(const Targets&) const = default;
};

// One element of `labels` or `statuses`: a bare id, or a mapping with `id`,
// optional `name` and `color`, and any other keys.
struct TagEntry {
  enum class Form { bare, full };
  Form form = Form::bare;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> color;
  yaml::Generic::Map other;

  static TagEntry bare(std::string id);
  bool operator==(const TagEntry&) const = default;
};

// The custom field definitions as written: (field key, definition) in the
// order of the file, each definition kept whole.
using FieldEntries = std::vector<std::pair<std::string, yaml::Generic>>;

struct ProjectConfig {
  std::uint32_t format = 1;
  std::string id;
  std::string title;
  std::string lang = "en";
  Targets targets;
  std::vector<TagEntry> labels;
  std::vector<TagEntry> statuses;
  yaml::Generic::Map extra;
  std::optional<FieldEntries> fields;
  bool operator==(const ProjectConfig&) const = default;
};

namespace format {

inline constexpr std::string_view kProjectFile = "zazuv.yaml";
inline constexpr std::string_view default_lang = "en";

// A new project: format 1, lang "en", default targets, the labels scene,
// chapter, interlude and the statuses todo, draft, revised, done (all bare),
// no fields, no other keys.
ProjectConfig new_project_config(std::string id, std::string title);

// Reads the whole file. Fails with the reader's message when the YAML does
// not read, the top level is not a mapping, `id` is missing, or `format`,
// `id`, `title`, `lang` or `targets` has the wrong shape. Warnings of the
// tolerant parts go to util::warn during the read.
yaml::Expected<ProjectConfig> parse_project_config(std::string_view text);
yaml::Expected<ProjectConfig> read_project_config(const yaml::Value& doc);

// The whole file: format, id, title, lang, targets, labels, statuses, the
// other keys in key order, then fields when present.
std::string write_project_config(const ProjectConfig& config);
yaml::Value project_config_value(const ProjectConfig& config);

// The one-key mapping `targets: ...` in the form of the whole file, ending
// with a line feed; the in-place editor puts it in place of the old entry.
std::string write_targets_entry(const Targets& targets);
yaml::Value targets_value(const Targets& targets);

// Tolerant readers: they never fail on shape; what they skip they report
// through util::warn.
std::vector<TagEntry> read_tag_list(const yaml::Value& v);
std::optional<TagEntry> read_tag_entry(const yaml::Value& v);
std::optional<FieldEntries> read_fields(const yaml::Value& v);

yaml::Value tag_entry_value(const TagEntry& tag);
// A mapping definition with `type`, `name`, `options` first (each when
// present), then its other keys in key order; anything else as it is.
yaml::Value write_field_definition(const yaml::Generic& definition);

}  // namespace format

namespace project {
// `zazuv.yaml` read into its record; CoreError::Format naming the file with
// the reader's message, or "missing `id`" when the id is blank.
Result<ProjectConfig> parse_project_file(std::string_view text);
}  // namespace project

}  // namespace zazuv
