/*
 * Converts between the YAML of the project file and ProjectConfig by way of tables whose rows hold
 * a key with its reader and its writer. Reading runs from parse_project_file through
 * parse_project_config and read_project_config into kConfigTable, and writing goes back through
 * the same table. Errors in the plain values and in the targets end the read, while the tag lists
 * and field definitions warn and carry on. The values left after such a warning are what a later
 * write puts out.
 */
#include "core/project/project_file/project_config.hpp"

#include <fmt/format.h>

#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/records/record_table.hpp"

namespace zazuv {

TagEntry TagEntry::bare(std::string id) {
  TagEntry t;
  t.id = std::move(id);
  return t;
}

namespace format {
namespace {

using records::Field;
using records::Status;
using yaml::Value;

// `out` is assigned after a successful read, so a failure leaves its former value in place.
Status set_text(const Value& v, std::string& out, const std::string& path) {
  auto t = records::read_text(v, path);
  if (!t) return std::unexpected(std::move(t).error());
  out = std::move(*t);
  return {};
}

Status set_optional_u32(const Value& v, std::optional<std::uint32_t>& out, const std::string& path) {
  auto n = records::read_optional_u32(v, path);
  if (!n) return std::unexpected(std::move(n).error());
  out = *n;
  return {};
}

// ---- targets ---------------------------------------------------------------

const Field<Targets> kTargetsFields[] = {
    {"project", [](const Value& v, Targets& t, const std::string& p) { return set_optional_u32(v, t.project, p); },
     [](const Targets& t, std::string_view k, Value& out) {
       out.add(std::string(k), records::optional_u32_value(t.project));
     }},
    {"session", [](const Value& v, Targets& t, const std::string& p) { return set_optional_u32(v, t.session, p); },
     [](const Targets& t, std::string_view k, Value& out) {
       out.add(std::string(k), records::optional_u32_value(t.session));
     }},
    {"unit",
     [](const Value& v, Targets& t, const std::string& p) -> Status {
       // An empty `unit:` keeps the unit the record started with, which is `words` for a fresh
       // Targets.
       if (v.is_null()) return {};
       if (!v.is_scalar()) return std::unexpected(records::invalid_type(p, v, "`words` or `chars`"));
       // The index of the name is used as the enum value: "chars" stands at 1 and gives
       // CountUnit::chars. The array and the enum must therefore keep the same order. The match is
       // exact, so "Chars" is an error.
       for (std::size_t i = 0; i < kCountUnitNames.size(); ++i) {
         if (v.text == kCountUnitNames[i]) {
           t.unit = static_cast<CountUnit>(i);
           return {};
         }
       }
       return std::unexpected(records::unknown_variant(p, v, kCountUnitNames));
     },
     [](const Targets& t, std::string_view k, Value& out) {
       out.add(std::string(k), Value::of_text(std::string(kCountUnitNames[static_cast<std::size_t>(t.unit)])));
     }},
};
// The 3 places unknown keys after the three rows above, and the empty last member means that no
// key of `targets` is required.
const records::Table<Targets> kTargetsTable{kTargetsFields, &Targets::other, 3, {}};

// ---- the project file --------------------------------------------------------

Value tag_list_value(const std::vector<TagEntry>& tags) {
  Value s = Value::sequence();
  for (const TagEntry& t : tags) s.items.push_back(tag_entry_value(t));
  return s;
}

// The member is a template argument, so one pair of lambdas without captures serves each text key.
template <std::string ProjectConfig::*member>
constexpr Field<ProjectConfig> text_field(std::string_view key) {
  return {key, [](const Value& v, ProjectConfig& c, const std::string& p) { return set_text(v, c.*member, p); },
          [](const ProjectConfig& c, std::string_view k, Value& out) {
            out.add(std::string(k), Value::of_text(c.*member));
          }};
}

// The reader reports success whatever the shape, because read_tag_list has no way to fail. The
// path goes unused for the same reason.
template <std::vector<TagEntry> ProjectConfig::*member>
constexpr Field<ProjectConfig> tag_list_field(std::string_view key) {
  return {key,
          [](const Value& v, ProjectConfig& c, const std::string&) -> Status {
            c.*member = read_tag_list(v);
            return {};
          },
          [](const ProjectConfig& c, std::string_view k, Value& out) {
            out.add(std::string(k), tag_list_value(c.*member));
          }};
}

// This demands that the key is there; an `id` that is there but blank is caught later, in
// parse_project_file.
constexpr std::string_view kRequired[] = {"id"};

// The 7 in kConfigTable counts the rows from `format` to `statuses`, after which the other keys
// are written. A new row above `fields` has to raise that number, or the other keys land before
// `statuses`.
const Field<ProjectConfig> kConfigFields[] = {
    {"format",
     [](const Value& v, ProjectConfig& c, const std::string& p) -> Status {
       // Read into a temporary because `format` itself is not optional: without a number the
       // default of 1 stays.
       std::optional<std::uint32_t> f;
       if (auto st = set_optional_u32(v, f, p); !st) return st;
       if (f) c.format = *f;
       return {};
     },
     [](const ProjectConfig& c, std::string_view k, Value& out) { out.add(std::string(k), Value::of_uint(c.format)); }},
    text_field<&ProjectConfig::id>("id"),
    text_field<&ProjectConfig::title>("title"),
    text_field<&ProjectConfig::lang>("lang"),
    {"targets",
     [](const Value& v, ProjectConfig& c, const std::string& p) -> Status {
       // Starts from a fresh Targets, so keys missing in the file take their defaults. A failure
       // here fails the read of the whole project file.
       auto t = records::read_record(v, kTargetsTable, Targets{}, p);
       if (!t) return std::unexpected(std::move(t).error());
       c.targets = std::move(*t);
       return {};
     },
     [](const ProjectConfig& c, std::string_view k, Value& out) { out.add(std::string(k), targets_value(c.targets)); }},
    tag_list_field<&ProjectConfig::labels>("labels"),
    tag_list_field<&ProjectConfig::statuses>("statuses"),
    {"fields",
     [](const Value& v, ProjectConfig& c, const std::string&) -> Status {
       c.fields = read_fields(v);
       return {};
     },
     [](const ProjectConfig& c, std::string_view k, Value& out) {
       // No entries at all and an empty set differ: the first leaves the key out, the second
       // writes `fields` as an empty mapping.
       if (!c.fields) return;
       Value& m = out.add(std::string(k), Value::mapping());
       for (const auto& [key, def] : *c.fields) m.add(key, write_field_definition(def));
     }},
};
// The other keys stand between `statuses` and `fields`.
const records::Table<ProjectConfig> kConfigTable{kConfigFields, &ProjectConfig::extra, 7, kRequired};

// ---- tolerant parts -----------------------------------------------------------

void warn(std::string_view message) { util::warn(fmt::format("{}: {}", kProjectFile, message)); }

bool blank(std::string_view s) { return records::trim_white(s).empty(); }

std::optional<TagEntry> read_full_tag(const Value& m) {
  TagEntry t;
  t.form = TagEntry::Form::full;
  // Kept apart from `t.id` so that a missing id and a blank one end in the same check below.
  std::optional<std::string> id;
  for (const yaml::Entry& e : m.entries) {
    // A null key has no text under which its value could be kept.
    if (e.key.is_null()) continue;
    const std::string& key = e.key.text;
    if (key == "id")
      id = records::scalar_as_text(e.value);
    else if (key == "name")
      t.name = records::scalar_as_text(e.value);
    else if (key == "color")
      t.color = records::scalar_as_text(e.value);
    else
      t.other.insert_or_assign(key, yaml::to_generic(e.value));
  }
  if (!id || blank(*id)) {
    warn("a tag without an `id` was skipped");
    return std::nullopt;
  }
  t.id = std::move(*id);
  return t;
}

}  // namespace

ProjectConfig new_project_config(std::string id, std::string title) {
  ProjectConfig c;
  c.id = std::move(id);
  c.title = std::move(title);
  for (const char* l : {"scene", "chapter", "interlude"}) c.labels.push_back(TagEntry::bare(l));
  for (const char* s : {"todo", "draft", "revised", "done"}) c.statuses.push_back(TagEntry::bare(s));
  return c;
}

// Begins with a default ProjectConfig, so keys that are not required keep their member defaults,
// such as lang "en".
yaml::Expected<ProjectConfig> read_project_config(const yaml::Value& doc) {
  return records::read_record(doc, kConfigTable, ProjectConfig{});
}

// Syntax errors and shape errors come back through the same error type, so callers handle one kind
// of failure.
yaml::Expected<ProjectConfig> parse_project_config(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_project_config(*doc);
}

yaml::Value project_config_value(const ProjectConfig& config) { return records::write_record(config, kConfigTable); }

std::string write_project_config(const ProjectConfig& config) {
  return yaml::write_document(project_config_value(config));
}

yaml::Value targets_value(const Targets& targets) { return records::write_record(targets, kTargetsTable); }

std::string write_targets_entry(const Targets& targets) { return yaml::write_entry("targets", targets_value(targets)); }

std::vector<TagEntry> read_tag_list(const yaml::Value& v) {
  std::vector<TagEntry> out;
  switch (v.kind) {
    case yaml::Kind::Null:
      break;
    case yaml::Kind::Sequence:
      for (const Value& item : v.items) {
        if (auto t = read_tag_entry(item)) out.push_back(std::move(*t));
      }
      break;
    case yaml::Kind::Mapping:
      warn("a tag list is a mapping, ignored");
      break;
    case yaml::Kind::String:
      warn(fmt::format("tag list `{}` is not a list, ignored", v.text));
      break;
    default:
      warn("tag list `\u2026` is not a list, ignored");
      break;
  }
  return out;
}

std::optional<TagEntry> read_tag_entry(const yaml::Value& v) {
  switch (v.kind) {
    case yaml::Kind::Null:
      return std::nullopt;
    case yaml::Kind::Sequence:
      warn("a list inside a tag list was skipped");
      return std::nullopt;
    case yaml::Kind::Mapping:
      return read_full_tag(v);
    case yaml::Kind::String:
      // An empty element is dropped without a warning, as a null one is.
      if (blank(v.text)) return std::nullopt;
      return TagEntry::bare(v.text);
    default:
      // The dereference relies on the cases above having taken null, lists, mappings and strings,
      // which leaves other scalars: `- 3` becomes the id "3". A new kind that is not a scalar
      // needs its own case.
      return TagEntry::bare(*records::scalar_as_text(v));
  }
}

std::optional<FieldEntries> read_fields(const yaml::Value& v) {
  // An empty `fields:` counts as no fields, whereas a wrong shape below gives a present but empty
  // set.
  if (v.is_null()) return std::nullopt;
  FieldEntries out;
  if (!v.is_mapping()) {
    warn("`fields` is not a mapping, ignored");
    return out;
  }
  for (const yaml::Entry& e : v.entries) {
    bool taken = false;
    // A linear scan, since the entries are a vector to keep the order of the file. The first of
    // two equal keys wins: `a: x` followed by `a: y` keeps x and warns.
    for (const auto& [key, def] : out) taken = taken || key == e.key.text;
    if (e.key.is_null() || taken) {
      warn("a field with no usable key was skipped");
      continue;
    }
    out.emplace_back(e.key.text, yaml::to_generic(e.value));
  }
  return out;
}

yaml::Value tag_entry_value(const TagEntry& tag) {
  // The form decides and not the contents, so code that gives a bare tag a name or colour must
  // also set `form` to full or they are not written. A full tag with nothing but an id stays a
  // mapping.
  if (tag.form == TagEntry::Form::bare) return Value::of_text(tag.id);
  Value m = Value::mapping();
  m.add("id", Value::of_text(tag.id));
  if (tag.name) m.add("name", Value::of_text(*tag.name));
  if (tag.color) m.add("color", Value::of_text(*tag.color));
  records::append_other(m, tag.other);
  return m;
}

yaml::Value write_field_definition(const yaml::Generic& definition) {
  const yaml::Generic::Map* m = definition.as_map();
  if (!m) return yaml::to_value(definition);
  Value out = Value::mapping();
  for (std::string_view first : {"type", "name", "options"}) {
    if (const yaml::Generic* g = definition.find(first)) out.add(std::string(first), yaml::to_value(*g));
  }
  for (const auto& [key, value] : *m) {
    // These names must match the list in the loop above; a key in one place but not the other
    // would be written twice or lost.
    if (key != "type" && key != "name" && key != "options") out.add(key, yaml::to_value(value));
  }
  return out;
}

}  // namespace format

namespace project {

Result<ProjectConfig> parse_project_file(std::string_view text) {
  auto config = format::parse_project_config(text);
  if (!config) return fail(CoreError::Format(std::string(format::kProjectFile), config.error().text()));
  // The table lets `id: "  "` pass because the key exists, so blank text is turned away here.
  if (records::trim_white(config->id).empty()) {
    return fail(CoreError::Format(std::string(format::kProjectFile), "missing `id`"));
  }
  return std::move(*config);
}

}  // namespace project
}  // namespace zazuv
