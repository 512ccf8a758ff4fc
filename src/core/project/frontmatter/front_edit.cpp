/*
 * Edits front matter and folder YAML line by line, so that entries the change does not touch keep
 * the writer's formatting. edit_lines first checks that the records differ only in keys it can
 * write, then passes the lines through the plain keys, the `meta` block and `compile` in turn.
 * Nothing is written to disk here: an empty result means the edit cannot be made in place and
 * leaves the choice of a fallback to the caller. Document and folder edits count only when the new
 * text parses back to exactly the new record.
 */
#include "core/project/frontmatter/front_edit.hpp"

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/records/record_table.hpp"

namespace zazuv {
namespace frontmatter {

namespace {

using yaml::Generic;
using yaml::Value;

// No value means that the key is to be removed; an empty string is still a value and keeps its
// line.
std::optional<Value> text_value(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return Value::of_text(*t);
}

// Null when the key is absent. The pointer leads into `fm.extra`, so it holds only as long as that
// record is unchanged.
const Generic* compile_entry(const FrontMatter& fm) {
  auto it = fm.extra.find("compile");
  return it == fm.extra.end() ? nullptr : &it->second;
}

// Only the keys this editor can write may differ: the id and every unknown
// key other than `compile` must be the same.
bool editable_difference(const FrontMatter& old_meta, const FrontMatter& new_meta) {
  // Puts the old value into each editable field of a copy of the new record; whatever still
  // differs is beyond this editor. A field added to FrontMatter and compared by its equality is
  // therefore refused until it is listed here.
  FrontMatter copy = new_meta;
  copy.title = old_meta.title;
  copy.label = old_meta.label;
  copy.status = old_meta.status;
  copy.synopsis = old_meta.synopsis;
  copy.keywords = old_meta.keywords;
  copy.target = old_meta.target;
  copy.meta = old_meta.meta;
  copy.trashed_from = old_meta.trashed_from;
  copy.extra.erase("compile");
  // emplace does not replace an existing key, so the erase has to come first.
  if (const Generic* c = compile_entry(old_meta)) copy.extra.emplace("compile", *c);
  return copy == old_meta;
}

struct PlainKey {
  std::string_view key;
  std::optional<Value> (*value)(const FrontMatter&);
};

// The keys that map to a single entry each, edited in this order. `meta` and `compile` are missing
// because they have steps of their own.
const PlainKey kPlainKeys[] = {
    {"title", [](const FrontMatter& f) { return text_value(f.title); }},
    {"label", [](const FrontMatter& f) { return text_value(f.label); }},
    {"status", [](const FrontMatter& f) { return text_value(f.status); }},
    {"synopsis", [](const FrontMatter& f) { return text_value(f.synopsis); }},
    {"keywords",
     [](const FrontMatter& f) -> std::optional<Value> {
       // An empty list counts as no key, so clearing the keywords removes the entry instead of
       // leaving an empty list behind.
       if (f.keywords.empty()) return std::nullopt;
       return records::text_list_value(f.keywords);
     }},
    {"target",
     [](const FrontMatter& f) -> std::optional<Value> {
       if (!f.target) return std::nullopt;
       return Value::of_uint(*f.target);
     }},
    {"trashed_from", [](const FrontMatter& f) { return text_value(f.trashed_from); }},
};

// Sets one key to a value (or removes it), refusing a value that needs
// several lines.
std::optional<Lines> set_value(Lines lines, std::string_view newline, std::string_view key,
                               const std::optional<Value>& value, std::span<const std::string_view> keys) {
  // Stays empty for a removal, which set_key_in_place must be able to tell from a value that has
  // no one-line form; the latter gives up the edit.
  std::optional<std::string> line;
  if (value) {
    line = one_line_form(key, *value);
    if (!line) return std::nullopt;
  }
  return set_key_in_place(std::move(lines), newline, key, line, keys);
}

std::optional<Lines> edit_meta(Lines lines, std::string_view newline, const FrontMatter& old_meta,
                               const FrontMatter& new_meta, std::span<const std::string_view> keys) {
  // The union of both records' keys, sorted. With old keys a and b and new keys b and c, a gets an
  // entry without a line, b one marked unchanged if its value is equal, and c one with its new
  // line.
  std::set<std::string> all;
  for (const auto& [k, v] : old_meta.meta) all.insert(k);
  for (const auto& [k, v] : new_meta.meta) all.insert(k);
  std::vector<MetaLine> entries;
  for (const auto& key : all) {
    // A single key that is not plain gives up the whole edit, even when that key is only being
    // removed.
    if (!is_plain_meta_key(key)) return std::nullopt;
    MetaLine e{key, std::nullopt, false};
    auto n = new_meta.meta.find(key);
    auto o = old_meta.meta.find(key);
    if (n != new_meta.meta.end()) {
      e.line = one_line_form(key, yaml::to_value(n->second));
      if (!e.line) return std::nullopt;
      e.unchanged = o != old_meta.meta.end() && o->second == n->second;
    }
    entries.push_back(std::move(e));
  }
  return set_meta_in_place(std::move(lines), newline, entries, old_meta.meta.empty(), keys);
}

// A new `compile` line goes after the last top-level entry of the text.
std::optional<Lines> edit_compile(Lines lines, std::string_view newline, const Generic* value) {
  // The key order is taken from the text itself, each key once: a file with title, mood and status
  // gives the table title, mood, status, compile, which puts a new `compile` last even after keys
  // unknown to the fixed tables.
  std::vector<std::string> present;
  for (const auto& l : lines) {
    auto key = yaml::top_level_key(l);
    if (key && std::find(present.begin(), present.end(), *key) == present.end()) present.emplace_back(*key);
  }
  // These views point into `present`, which must not change while the table is in use.
  std::vector<std::string_view> table(present.begin(), present.end());
  table.push_back("compile");
  std::optional<Value> v;
  if (value) v = yaml::to_value(*value);
  return set_value(std::move(lines), newline, "compile", v, table);
}

// Steps shared by documents and folder files: the changed plain keys, the
// `meta` block and the `compile` key, line by line.
std::optional<Lines> edit_lines(Lines lines, std::string_view newline, const FrontMatter& old_meta,
                                const FrontMatter& new_meta, std::span<const std::string_view> keys) {
  if (!editable_difference(old_meta, new_meta)) return std::nullopt;
  for (const auto& pk : kPlainKeys) {
    auto o = pk.value(old_meta);
    auto n = pk.value(new_meta);
    // An equal value is skipped, not rewritten, which is what preserves the writer's quoting and
    // spacing on that entry.
    if (o == n) continue;
    auto next = set_value(std::move(lines), newline, pk.key, n, keys);
    if (!next) return std::nullopt;
    lines = std::move(*next);
  }
  if (old_meta.meta != new_meta.meta) {
    auto next = edit_meta(std::move(lines), newline, old_meta, new_meta, keys);
    if (!next) return std::nullopt;
    lines = std::move(*next);
  }
  const Generic* oc = compile_entry(old_meta);
  const Generic* nc = compile_entry(new_meta);
  // True when only one record has the key or the two values differ. Past the first test both
  // pointers are null or both are set, so checking `oc` is enough before reading through them.
  if ((oc == nullptr) != (nc == nullptr) || (oc && *oc != *nc)) {
    auto next = edit_compile(std::move(lines), newline, nc);
    if (!next) return std::nullopt;
    lines = std::move(*next);
  }
  return lines;
}

}  // namespace

// The entry as a single line without its line break, or nothing when the key or value cannot be
// written so.
std::optional<std::string> one_line_form(std::string_view key, const Value& value) {
  std::string text = yaml::write_entry(key, value);
  // The closing break is dropped first, so that a break found afterwards lies inside the entry.
  if (text.ends_with('\n')) text.pop_back();
  if (text.find_first_of("\r\n") == std::string::npos) return text;
  // A nested list or mapping still fits on one line in flow style.
  if (value.is_scalar()) return std::nullopt;
  std::string k = yaml::write_text(key);
  std::string flow = yaml::write_flow(value);
  if (k.find_first_of("\r\n") != std::string::npos || flow.find_first_of("\r\n") != std::string::npos)
    return std::nullopt;
  // A list of x and y that block style would spread over several lines becomes `key: [x, y]`.
  return k + ": " + flow;
}

std::optional<std::string> edit_doc_in_place(std::string_view text, const FrontMatter& old_meta,
                                             const FrontMatter& new_meta, std::span<const std::string_view> keys) {
  FrontSplit s = split_lenient(text);
  if (!s.has_front_matter || !unicode::is_valid_utf8(s.yaml)) return std::nullopt;
  auto lines = edit_lines(yaml::split_lines(s.yaml), s.newline, old_meta, new_meta, keys);
  if (!lines) return std::nullopt;
  // Only the YAML between the fences is exchanged. With an opening of 4 bytes and 9 bytes of YAML,
  // the first 4 bytes are copied, the edited lines follow, and copying resumes at byte 13, so the
  // closing fence and the body stay byte for byte.
  std::size_t open = opening_length(s);
  std::string out(text.substr(0, open));
  out += yaml::join_lines(*lines);
  out += text.substr(open + s.yaml.size());
  // Guards against an edit that looks right line by line but reads differently as a whole; such a
  // text is dropped.
  auto back = parse(out);
  if (!back || !back->split.has_front_matter || back->meta != new_meta) return std::nullopt;
  return out;
}

std::optional<std::string> edit_doc_meta(std::string_view text, const FrontMatter& old_meta,
                                         const FrontMatter& new_meta) {
  return edit_doc_in_place(text, old_meta, new_meta, kDocKeys);
}

std::optional<std::string> edit_yaml_in_place(std::string_view yaml, const FolderMeta& old_meta,
                                              const FolderMeta& new_meta) {
  // The shared steps do not touch `order`, so a changed order is refused here.
  if (old_meta.order != new_meta.order || !unicode::is_valid_utf8(yaml)) return std::nullopt;
  // One CRLF anywhere in the file is enough for new lines to be given CRLF.
  std::string_view newline = yaml.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  auto lines = edit_lines(yaml::split_lines(yaml), newline, old_meta.front, new_meta.front, kDocKeys);
  if (!lines) return std::nullopt;
  std::string out = yaml::join_lines(*lines);
  auto back = read_folder_meta(out);
  if (!back || *back != new_meta) return std::nullopt;
  return out;
}

}  // namespace frontmatter

namespace format {

// Replaces the one `order:` line and leaves the other lines alone; unlike the metadata edits, the
// result is not parsed back.
std::optional<std::string> set_order_in_place(std::string_view text, const std::vector<std::string>& order) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  Lines lines = yaml::split_lines(text);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only an entry that starts in the first column counts, so a nested `order:` is passed over; a
    // second match makes the target ambiguous and gives up.
    if (!lines[i].starts_with("order:")) continue;
    if (at) return std::nullopt;
    at = i;
  }
  if (!at) return std::nullopt;
  // Skips the six characters of `order:`. The list must open and close on this line: `order: [a,`
  // continued below, a block list, or a comment after the bracket is refused, since replacing one
  // line would leave remains or lose the comment.
  std::string_view rest = yaml::trim_space(std::string_view(lines[*at]).substr(6));
  if (!rest.starts_with('[') || !rest.ends_with(']')) return std::nullopt;
  std::string entry = frontmatter::write_order_entry(order);
  if (entry.ends_with('\n')) entry.pop_back();
  if (entry.find('\n') != std::string::npos) return std::nullopt;
  // The old line's own break is put back, so a CRLF file stays CRLF.
  entry += yaml::line_break_of(lines[*at]);
  lines[*at] = std::move(entry);
  return yaml::join_lines(lines);
}

}  // namespace format
}  // namespace zazuv
