/*
 * Changes the field definitions in the project file's text while leaving as many of its lines as
 * possible alone. fields_update checks the submitted list, parses the text, merges the list with
 * the entries already there and has edit_fields_lines replace or insert the `fields` block. That
 * function answers nullopt where it cannot place the edit; the result goes to edit_or_rewrite
 * together with the full new configuration. Entries are compared by value, so merge_field_entries
 * must pass unchanged ones on as they were for fields_block to recognise their lines.
 */
#include "core/project/project_file/field_edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/project_file/project_readers.hpp"

namespace zazuv {

namespace format {

namespace {

using yaml::Generic;

const Generic* old_entry(const FieldEntries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

bool has_key(const FieldEntries& entries, std::string_view key) { return old_entry(entries, key) != nullptr; }

std::size_t leading_width(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::string flow_value(const Generic& g) {
  yaml::Value v = yaml::to_value(g);
  return v.is_scalar() ? yaml::write_scalar(v, yaml::Context::Flow) : yaml::write_flow(v);
}

// An option holding an apostrophe, such as it's, is written in double quotes; the others take the
// form flow_value gives them.
std::string options_flow(const Generic& g) {
  const auto* list = g.as_list();
  if (!list) return flow_value(g);
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ", ";
    const std::string* t = (*list)[i].as_text();
    out += t && t->find('\'') != std::string::npos ? yaml::write_double_quoted(*t) : flow_value((*list)[i]);
  }
  return out + "]";
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

Result<void> check_field_defs(const std::vector<FieldDef>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    if (!is_field_key(f.key))
      return fail(CoreError::Invalid(
          fmt::format("`{}` is not a field key (a\u2013z, 0\u20139, _; starts with a letter; \u2264 32)", f.key)));
    // Searches only the fields before this one, so a duplicate is reported at its second place and
    // a field never matches itself.
    if (std::any_of(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const FieldDef& o) { return o.key == f.key; }))
      return fail(CoreError::Invalid(fmt::format("field `{}` is listed twice", f.key)));
    // A field without a name passes; only a name that is present but blank is refused.
    if (f.name && yaml::trim_space(*f.name).empty())
      return fail(CoreError::Invalid(fmt::format("field `{}` has a blank name", f.key)));
    if (auto fixed = reserved_field_type(f.key); fixed && *fixed != f.type)
      return fail(CoreError::Invalid(fmt::format("field `{}` is reserved and keeps its type", f.key)));
  }
  // The loop above cannot notice an absent field, so the reserved ones are looked up separately.
  for (const auto& r : kReservedFields)
    if (std::none_of(fields.begin(), fields.end(), [&](const FieldDef& f) { return f.key == r.key; }))
      return fail(CoreError::Invalid(fmt::format("reserved field `{}` is missing", r.key)));
  return {};
}

// Starts from a copy of the old map so that keys other than type, name and options survive the
// change. Those three are erased first, since a field that lost its name or is no longer a choice
// must not keep the old value.
Generic field_value(const Generic* old_value, const FieldDef& field) {
  Generic::Map m;
  if (old_value && old_value->as_map()) m = *old_value->as_map();
  m.erase("type");
  m.erase("name");
  m.erase("options");
  m["type"] = Generic::of_text(std::string(field_type_name(field.type)));
  if (field.name) m["name"] = Generic::of_text(*field.name);
  if (field.type == FieldType::choice) {
    Generic::List options;
    for (const auto& o : field.options) options.push_back(Generic::of_text(o));
    m["options"] = Generic::of_list(std::move(options));
  }
  return Generic::of_map(std::move(m));
}

FieldEntries merge_field_entries(const std::optional<FieldEntries>& old_entries, const std::vector<FieldDef>& fields,
                                 bool has_structure) {
  static const FieldEntries kNone;
  const FieldEntries& old = old_entries ? *old_entries : kNone;
  FieldEntries out;
  for (const FieldDef& f : fields) {
    const Generic* prev = old_entry(old, f.key);
    if (prev) {
      FieldDef before = field_def(f.key, *prev);
      // The definitions are compared as read, but the raw old value is passed on. That keeps its
      // additional keys and lets fields_block find it equal and reuse its line.
      if (before.name == f.name && before.type == f.type && before.options == f.options) {
        out.emplace_back(f.key, *prev);
        continue;
      }
    }
    out.emplace_back(f.key, field_value(prev, f));
  }
  // Entries the submitted list cannot carry go back after their nearest
  // earlier neighbour that is still there.
  for (std::size_t i = 0; i < old.size(); ++i) {
    const auto& [key, value] = old[i];
    // Only two sorts of entry are brought back: keys that check_field_defs would refuse, and the
    // beat field when there is a structure. An ordinary field missing from the list was deleted
    // and stays out.
    bool carried = !is_field_key(key) || (has_structure && key == kBeatField.key);
    if (!carried || has_key(out, key)) continue;
    std::size_t at = 0;
    // Walks back through the old order to the nearest entry still present. With old order a, My
    // Key, b and new order b, a, the result is b, a, My Key. With no earlier entry left, it goes
    // to the front. Entries brought back before count as neighbours too, so a run of them keeps
    // its order.
    for (std::size_t j = i; j-- > 0;) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == old[j].first; });
      if (it != out.end()) {
        at = static_cast<std::size_t>(it - out.begin()) + 1;
        break;
      }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), {key, value});
  }
  return out;
}

// The index is relative to the block, whose first line is the one after `fields:`. Without a
// match, fields_block renders the entry anew.
std::optional<std::size_t> find_field_line(const Lines& block, std::string_view key) {
  std::string rendered = yaml::write_text(key);
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::string_view l = block[i];
    std::size_t indent = yaml::indent_width(l);
    // Entries of the block are indented, so a line at the margin cannot be one.
    if (indent == 0) continue;
    if (yaml::holds_key(l.substr(indent), rendered)) return i;
  }
  return std::nullopt;
}

std::string field_entry_line(std::string_view key, const Generic& value) {
  std::string rendered;
  if (const auto* m = value.as_map()) {
    std::vector<std::string> parts;
    // These three come first in this order whatever order the map has; the remaining keys follow
    // in map order.
    for (std::string_view first : {"type", "name", "options"}) {
      auto it = m->find(std::string(first));
      if (it == m->end()) continue;
      parts.push_back(std::string(first) + ": " + (first == "options" ? options_flow(it->second) : flow_value(it->second)));
    }
    for (const auto& [k, v] : *m) {
      if (k == "type" || k == "name" || k == "options") continue;
      parts.push_back(yaml::write_text(k, yaml::Context::Flow) + ": " + flow_value(v));
    }
    rendered = "{";
    for (std::size_t i = 0; i < parts.size(); ++i) rendered += (i ? ", " : "") + parts[i];
    rendered += "}";
  } else {
    rendered = flow_value(value);
  }
  // Trailing blanks and line breaks are cut because fields_block appends the line ending itself.
  return "  " + rtrim(yaml::write_text(key)) + ": " + space_flow_braces(rtrim(rendered));
}

Lines fields_block(const Lines& old_block, const FieldEntries& old_entries, const FieldEntries& new_entries,
                   std::string_view ending) {
  // Runs parallel to old_entries: anchors[e] is the line of old_entries[e], or nothing where none
  // was found.
  std::vector<std::optional<std::size_t>> anchors;
  for (const auto& [k, v] : old_entries) anchors.push_back(find_field_line(old_block, k));
  // Each comment line belongs to the entry right below it.
  struct Comment {
    std::string text;
    std::optional<std::size_t> owner;  // index into old_entries
    bool emitted = false;
  };
  std::vector<Comment> comments;
  for (std::size_t i = 0; i < old_block.size(); ++i) {
    std::string_view t = yaml::trim_space(old_block[i]);
    if (!t.starts_with('#')) continue;
    Comment c{std::string(yaml::trim_line_breaks(old_block[i])), std::nullopt};
    std::optional<std::size_t> best;
    for (std::size_t e = 0; e < anchors.size(); ++e)
      if (anchors[e] && *anchors[e] > i && (!best || *anchors[e] < *anchors[*best])) best = e;
    c.owner = best;
    comments.push_back(std::move(c));
  }
  Lines out;
  auto emit = [&](std::string line) { out.push_back(std::move(line) + std::string(ending)); };
  for (const auto& [key, value] : new_entries) {
    std::optional<std::size_t> old_index;
    for (std::size_t e = 0; e < old_entries.size(); ++e)
      if (old_entries[e].first == key) old_index = e;
    // Comments go out just before their entry, so they move with it when the fields are reordered.
    for (auto& c : comments)
      if (old_index && c.owner == old_index) {
        emit(c.text);
        c.emitted = true;
      }
    if (old_index && old_entries[*old_index].second == value && anchors[*old_index]) {
      std::size_t a = *anchors[*old_index];
      // A deeper next line means the entry spans several lines, as with `mood:` above an indented
      // `type:`. Copying its first line alone would lose the rest, so it is rendered on one line
      // instead.
      bool deeper_next = a + 1 < old_block.size() && leading_width(old_block[a + 1]) > leading_width(old_block[a]);
      if (!deeper_next) {
        emit(std::string(yaml::trim_line_breaks(old_block[a])));
        continue;
      }
    }
    emit(field_entry_line(key, value));
  }
  // Comments without an owner, or whose entry was removed, are kept at the end of the block.
  for (auto& c : comments)
    if (!c.emitted) emit(c.text);
  return out;
}

std::optional<std::string> edit_fields_lines(std::string_view text, const FieldEntries& old_entries,
                                             const FieldEntries& new_entries) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::string_view ending = file_line_ending(text);
  Lines lines = yaml::split_lines(text);
  KeyLine at = find_key_line(lines, "fields");
  if (at.state == KeyLine::State::ambiguous) return std::nullopt;
  if (at.unique()) {
    std::size_t end = block_end(lines, at.index);
    Lines old_block(lines.begin() + static_cast<std::ptrdiff_t>(at.index) + 1,
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
    // `fields:` is seven characters long, so substr(7) is what follows the colon. Only a trailing
    // comment is taken from it; a value written on that line is replaced by the entries below.
    Lines block{"fields:" + std::string(trailing_comment(std::string_view(lines[at.index]).substr(7))) +
                std::string(ending)};
    Lines entries = fields_block(old_block, old_entries, new_entries, ending);
    block.insert(block.end(), entries.begin(), entries.end());
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.index), lines.begin() + static_cast<std::ptrdiff_t>(end));
    // The erase left the lines before at.index in place, so the index still marks the spot for the
    // new block.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.index), block.begin(), block.end());
    return yaml::join_lines(lines);
  }
  std::size_t insert_at = lines.size();
  // The first of these keys found decides the place, not the one furthest down: with only title
  // and id in the file, the block goes after title. With none of them it goes to the end.
  for (std::string_view key : {"plotlines", "statuses", "labels", "targets", "lang", "title", "id"}) {
    KeyLine k = find_key_line(lines, key);
    if (k.state == KeyLine::State::ambiguous) return std::nullopt;
    if (k.unique()) {
      insert_at = block_end(lines, k.index);
      break;
    }
  }
  Lines block{"fields:" + std::string(ending)};
  // No old block exists here, so every entry is rendered and there are no comments to carry over.
  Lines entries = fields_block({}, {}, new_entries, ending);
  block.insert(block.end(), entries.begin(), entries.end());
  frontmatter::insert_lines(lines, insert_at, ending, block);
  return yaml::join_lines(lines);
}

}  // namespace format

namespace project {

Result<FileUpdate> fields_update(std::string_view text, std::vector<FieldDef> fields, bool has_structure) {
  // Taken out of the submitted list so that it cannot be changed here; merge_field_entries puts
  // the file's own entry back if there is one.
  if (has_structure)
    std::erase_if(fields, [](const FieldDef& f) { return f.key == kBeatField.key; });
  TRY(format::check_field_defs(fields));
  ProjectConfig config = TRY(parse_project_file(text));
  // Copied before config.fields is overwritten, because the line edit needs the entries from
  // before and after.
  FieldEntries old_entries = config.fields.value_or(FieldEntries{});
  config.fields = format::merge_field_entries(config.fields, fields, has_structure);
  auto edited = format::edit_fields_lines(text, old_entries, *config.fields);
  return edit_or_rewrite(text, std::move(config), edited, kFieldsRewriteWarning);
}

}  // namespace project
}  // namespace zazuv
