/*
 * Reads and writes the collections file, a YAML list, while keeping what it does not understand.
 * An item that cannot be read stays in the document as its raw value, and a readable one carries
 * its unknown keys, scope words and color beside the `Collection`. For a change, `write_document`
 * renders the whole list and also tries to edit only the affected lines. The edit is used only if
 * both texts parse to the same entries, so comments and layout elsewhere survive when possible.
 */
#include "core/collections/collections_file.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/yaml/generic.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "core/project/project_file/yaml_lines.hpp"

namespace zazuv::collections {
namespace {

// A missing key arrives as a null pointer and is treated like a value that is not a scalar: no
// text.
std::optional<std::string> scalar_text(const yaml::Value* v) {
  if (v == nullptr || !v->is_scalar()) return std::nullopt;
  return codex::scalar_to_text(yaml::to_generic(*v));
}

// Only a YAML boolean counts, so a quoted "true" is false.
bool is_true(const yaml::Value* v) { return v != nullptr && v->kind == yaml::Kind::Bool && v->boolean; }

std::optional<TextScope> parse_scope(std::string_view word) { return json::enum_from_text<TextScope>(word); }

std::string_view scope_name(TextScope s) { return json::enum_text(s); }

// For warnings: a missing text gives None, and a"b gives Some("a\"b").
std::string quoted_debug(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char c : *text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

void read_query(const yaml::Value& q, StoredCollection& sc) {
  SmartQuery query;
  if (const yaml::Value* scope = q.find("scope")) {
    std::vector<const yaml::Value*> items;
    // A lone word is accepted as a list of one, so `scope: title` reads like `scope: [title]`;
    // null gives no scope.
    if (scope->is_sequence()) {
      for (const yaml::Value& i : scope->items) items.push_back(&i);
    } else if (!scope->is_null()) {
      items.push_back(scope);
    }
    // Words that name no known scope are put aside, so that an unchanged query can be written back
    // with them.
    for (const yaml::Value* i : items) {
      const auto text = scalar_text(i);
      const auto s = text ? parse_scope(*text) : std::nullopt;
      if (s) query.scope.push_back(*s);
      else sc.unread_scope.push_back(*i);
    }
  }
  query.text = scalar_text(q.find("text"));
  query.regex = is_true(q.find("regex"));
  query.case_ = is_true(q.find("case"));
  if (const yaml::Value* filters = q.find("filters"); filters != nullptr && filters->is_mapping()) {
    for (const yaml::Entry& e : filters->entries) query.filters[e.key.text] = value_texts(e.value);
  }
  // Keys this reader has no field for are kept, and `query_value` adds them again at the end.
  for (const yaml::Entry& e : q.entries) {
    const std::string& k = e.key.text;
    if (k != "text" && k != "regex" && k != "case" && k != "scope" && k != "filters") sc.other_query_keys[k] = e.value;
  }
  sc.current.query = std::move(query);
}

// Unread scope words count only while the query is as it was read. Once it is edited, its scope is
// taken as complete and the unread words are dropped.
bool query_has_scope(const StoredCollection& sc, const SmartQuery& q) {
  const bool unchanged = sc.as_read.query == sc.current.query;
  return !q.scope.empty() || (unchanged && !sc.unread_scope.empty());
}

// Values at their default are left out, so a query without text, flags, scope, filters or other
// keys gives an empty mapping.
yaml::Value query_value(const StoredCollection& sc, const SmartQuery& q) {
  yaml::Value m = yaml::Value::mapping();
  if (q.text && !unicode::trim_white_space(*q.text).empty()) m.add("text", yaml::Value::of_text(*q.text));
  if (q.regex) m.add("regex", yaml::Value::of_bool(true));
  if (q.case_) m.add("case", yaml::Value::of_bool(true));
  if (query_has_scope(sc, q)) {
    yaml::Value list = yaml::Value::sequence();
    for (const TextScope s : q.scope) list.items.push_back(yaml::Value::of_text(std::string(scope_name(s))));
    // Known words come first: [title, foo, body] is written as [title, body, foo].
    if (sc.as_read.query == sc.current.query) {
      for (const yaml::Value& v : sc.unread_scope) list.items.push_back(v);
    }
    m.add("scope", std::move(list));
  }
  if (!q.filters.empty()) {
    yaml::Value f = yaml::Value::mapping();
    for (const auto& [key, values] : q.filters) {
      yaml::Value list = yaml::Value::sequence();
      for (const std::string& v : values) list.items.push_back(yaml::Value::of_text(v));
      f.add(key, std::move(list));
    }
    m.add("filters", std::move(f));
  }
  for (const auto& [k, v] : sc.other_query_keys) m.add(k, v);
  return m;
}

yaml::Value stored_value(const StoredCollection& sc) {
  const Collection& c = sc.current;
  yaml::Value m = yaml::Value::mapping();
  m.add("id", yaml::Value::of_text(c.id));
  m.add("name", yaml::Value::of_text(c.name));
  m.add("kind", yaml::Value::of_text(std::string(json::enum_text(c.kind))));
  // An unreadable color left `color` at its default when read. As long as that has not changed,
  // the original value is written back; picking another color replaces it. The default itself is
  // not written.
  if (sc.unread_color && c.color == sc.as_read.color) m.add("color", *sc.unread_color);
  else if (c.color != Ink::fuji) m.add("color", yaml::Value::of_text(std::string(ink_name(c.color))));
  if (c.kind == CollectionKind::manual && !c.items.empty()) {
    yaml::Value list = yaml::Value::sequence();
    for (const std::string& i : c.items) list.items.push_back(yaml::Value::of_text(i));
    m.add("items", std::move(list));
  }
  if (c.kind == CollectionKind::smart && c.query) {
    yaml::Value q = query_value(sc, *c.query);
    // An empty query is left out; reading a smart collection without one gives an empty query
    // again.
    if (!q.entries.empty()) m.add("query", std::move(q));
  }
  for (const auto& [k, v] : sc.other_keys) m.add(k, v);
  return m;
}

void warn_unreadable(const ProjectStore& store, const std::string& reason) {
  // With `redact` set, the parser's reason is withheld because it may quote the file's content.
  util::warn(fmt::format("{} unreadable: {}", kCollectionsFile, store.files.redact ? "does not parse" : reason));
}

// The line spans of the list items, or none when the text is laid out
// otherwise (top-level keys, document markers, an indented line first).
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> item_spans(const Lines& lines) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blank and comment lines open no span and extend none by themselves. For the lines "- id: a",
    // "  name: x", "# note", "- id: b" the spans are 0 to 2 and 3 to 4, end excluded, so the note
    // outlives an edit of either item.
    const std::string_view line = yaml::trim_line_breaks(lines[i]);
    if (yaml::is_blank_or_comment(line)) continue;
    if (line == "-" || line.starts_with("- ") || line.starts_with("-\t")) {
      spans.emplace_back(i, i + 1);
    } else if (line.starts_with(' ') || line.starts_with('\t')) {
      if (spans.empty()) return std::nullopt;
      // The span reaches to this line, taking in blank or comment lines that lie inside the item.
      spans.back().second = i + 1;
    } else {
      return std::nullopt;
    }
  }
  return spans;
}

// Compares the kept leftovers as well as the collection, so an edit that lost an unknown key is
// noticed.
bool same_collection(const StoredCollection& a, const StoredCollection& b) {
  return a.current == b.current && a.as_read == b.as_read && a.unread_scope == b.unread_scope &&
         a.unread_color == b.unread_color && a.other_keys == b.other_keys && a.other_query_keys == b.other_query_keys;
}

}  // namespace

// A single scalar counts as a list of one. Items in a sequence that have no text form are skipped.
std::vector<std::string> value_texts(const yaml::Value& value) {
  std::vector<std::string> out;
  if (value.is_sequence()) {
    for (const yaml::Value& item : value.items) {
      if (auto t = scalar_text(&item)) out.push_back(std::move(*t));
    }
  } else if (auto t = scalar_text(&value)) {
    out.push_back(std::move(*t));
  }
  return out;
}

namespace {

// Reads one item; `quiet` for the second reading of a text already read.
std::optional<StoredCollection> read_item(const yaml::Value& item, bool redact, bool quiet) {
  const auto warn = [quiet](const std::string& text) {
    if (!quiet) util::warn(text);
  };
  if (!item.is_mapping()) {
    warn(fmt::format("{}: an entry that is not a mapping was skipped", kCollectionsFile));
    return std::nullopt;
  }
  const auto id = scalar_text(item.find("id"));
  // A blank `id` is treated like a missing one, as saving uses an empty id to ask for a new
  // collection.
  if (!id || unicode::trim_white_space(*id).empty()) {
    warn(fmt::format("{}: an entry without an `id` was skipped", kCollectionsFile));
    return std::nullopt;
  }
  const auto kind_text = scalar_text(item.find("kind"));
  const auto kind = kind_text ? json::enum_from_text<CollectionKind>(*kind_text) : std::nullopt;
  if (!kind) {
    // The id and the kind word come from the file, so they are named only when `redact` is off.
    if (redact) warn(fmt::format("{}: an entry of an unknown kind was skipped", kCollectionsFile));
    else warn(fmt::format("{}: `{}` has unknown kind {}, skipped", kCollectionsFile, *id, quoted_debug(kind_text)));
    return std::nullopt;
  }
  StoredCollection sc;
  Collection& c = sc.current;
  c.id = *id;
  c.kind = *kind;
  c.name = scalar_text(item.find("name")).value_or("");
  if (const yaml::Value* color = item.find("color")) {
    const auto text = scalar_text(color);
    const auto ink = text ? parse_ink(yaml::trim_space(*text)) : std::nullopt;
    if (ink) c.color = *ink;
    else sc.unread_color = *color;
  }
  if (*kind == CollectionKind::manual) {
    if (const yaml::Value* items = item.find("items")) c.items = value_texts(*items);
  } else if (const yaml::Value* q = item.find("query"); q != nullptr && q->is_mapping()) {
    read_query(*q, sc);
  } else {
    // A smart collection gets a query even if the file has none or has something other than a
    // mapping there.
    c.query = SmartQuery{};
  }
  for (const yaml::Entry& e : item.entries) {
    const std::string& k = e.key.text;
    if (k != "id" && k != "name" && k != "kind" && k != "color" && k != "items" && k != "query") sc.other_keys[k] = e.value;
  }
  // Taken once all fields are filled in; an earlier copy would make an untouched collection look
  // edited.
  sc.as_read = c;
  return sc;
}

std::expected<CollectionsDocument, std::string> parse_text(std::string_view text, bool redact, bool quiet) {
  auto parsed = yaml::parse(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  CollectionsDocument doc;
  // A file that is empty or holds only comments is an empty list, not an error.
  if (parsed->is_null()) return doc;
  if (!parsed->is_sequence()) return std::unexpected(std::string("not a list of collections"));
  for (const yaml::Value& item : parsed->items) {
    // An item that could not be read is kept as its raw value. This saves it from being lost in a
    // rewrite and keeps entry positions in step with the list items in the file.
    if (auto sc = read_item(item, redact, quiet)) doc.entries.emplace_back(std::move(*sc));
    else doc.entries.emplace_back(item);
  }
  return doc;
}

}  // namespace

std::optional<StoredCollection> read_entry(const yaml::Value& item, bool redact) {
  return read_item(item, redact, false);
}

std::expected<CollectionsDocument, std::string> parse_document(std::string_view text, bool redact) {
  return parse_text(text, redact, false);
}

std::string render_collection(const CollectionEntry& entry) {
  const auto* verbatim = std::get_if<yaml::Value>(&entry);
  const yaml::Value value = verbatim != nullptr ? *verbatim : stored_value(std::get<StoredCollection>(entry));
  std::string flow = yaml::write_flow(value);
  // The brace spacing reads quotes by a simpler rule than YAML does (a key
  // such as `it's` is plain text to YAML); where it would put a blank inside
  // a quoted text, the entry keeps its unspaced form.
  std::string spaced = format::space_flow_braces(flow);
  // The spaced form is used only if it parses back to the very same value.
  const auto reread = yaml::parse(spaced);
  if (reread && *reread == value) return spaced;
  return flow;
}

std::string format_list_item(const CollectionEntry& entry, std::string_view line_end) {
  return "- " + render_collection(entry) + std::string(line_end);
}

std::string render_items(const CollectionsDocument& doc, std::string_view line_end) {
  std::string out;
  for (const CollectionEntry& e : doc.entries) out += format_list_item(e, line_end);
  return out;
}

// `doc` already holds the change and `text` does not yet. None means the text cannot be edited by
// lines, and the caller falls back to the full rendering.
std::optional<std::string> edit_in_place(std::string_view text, const CollectionsDocument& doc,
                                         CollectionsChange change, std::size_t position,
                                         std::string_view line_end) {
  Lines lines = yaml::split_lines(text);
  const auto spans = item_spans(lines);
  if (!spans) return std::nullopt;
  const std::size_t n = doc.entries.size();
  // The number of list items the old text must have. After an append that makes three entries it
  // is two, and after a removal that leaves two it is three. Any other count means spans and
  // entries do not match, so positions cannot be relied on.
  const std::size_t want = change == CollectionsChange::replace ? n
                           : change == CollectionsChange::append ? n - 1
                                                                 : n + 1;
  if (spans->size() != want) return std::nullopt;
  switch (change) {
    case CollectionsChange::replace: {
      if (position >= n) return std::nullopt;
      const auto [from, to] = (*spans)[position];
      // The old lines go as one block, comments inside the span included, and one flow-style line
      // takes their place.
      lines.erase(lines.begin() + from, lines.begin() + to);
      lines.insert(lines.begin() + from, format_list_item(doc.entries[position], line_end));
      break;
    }
    case CollectionsChange::remove: {
      if (position >= spans->size()) return std::nullopt;
      const auto [from, to] = (*spans)[position];
      lines.erase(lines.begin() + from, lines.begin() + to);
      break;
    }
    case CollectionsChange::append:
      if (n == 0) return std::nullopt;
      // A last line without a line break would otherwise run together with the new item.
      if (!lines.empty() && yaml::line_break_of(lines.back()).empty()) lines.back() += line_end;
      lines.push_back(format_list_item(doc.entries.back(), line_end));
      break;
  }
  return yaml::join_lines(lines);
}

bool same_entries(const CollectionsDocument& a, const CollectionsDocument& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto* sa = std::get_if<StoredCollection>(&a.entries[i]);
    const auto* sb = std::get_if<StoredCollection>(&b.entries[i]);
    // A readable entry never equals a verbatim one. Past this test both are of the same sort, so
    // the checks below may use either pointer or `std::get`.
    if ((sa == nullptr) != (sb == nullptr)) return false;
    if (sa != nullptr ? !same_collection(*sa, *sb)
                      : !(std::get<yaml::Value>(a.entries[i]) == std::get<yaml::Value>(b.entries[i])))
      return false;
  }
  return true;
}

// Two layers of failure: the outer one for a file that cannot be read, the inner one for text that
// does not parse. Callers decide what the inner one means. A missing file is an empty document.
Result<std::expected<CollectionsDocument, std::string>> read_file(const ProjectStore& store) {
  const auto bytes = TRY(project::read_optional(store.files, kCollectionsFile));
  if (!bytes) return CollectionsDocument{};
  auto doc = parse_document(*bytes, store.files.redact);
  if (!doc) warn_unreadable(store, doc.error());
  return doc;
}

std::vector<Collection> collections_of(const CollectionsDocument& doc) {
  std::vector<Collection> out;
  for (const CollectionEntry& e : doc.entries) {
    if (const auto* sc = std::get_if<StoredCollection>(&e)) out.push_back(sc->current);
  }
  return out;
}

Result<std::vector<Collection>> load_collections(const ProjectStore& store) {
  auto doc = TRY(read_file(store));
  // For display, an unparseable file counts as no collections; the warning has already been given.
  if (!doc) return std::vector<Collection>{};
  return collections_of(*doc);
}

Result<CollectionsDocument> read_document(const ProjectStore& store) {
  auto doc = TRY(read_file(store));
  // Before an edit, a file that does not parse must be an error. Taking it as empty would let the
  // next write replace its content.
  if (!doc) return fail(project::format_error(store.files, kCollectionsFile, doc.error()));
  return std::move(*doc);
}

Result<void> write_document(ProjectStore& store, const CollectionsDocument& doc, CollectionsChange change,
                            std::size_t position) {
  const auto bytes = TRY(project::read_optional(store.files, kCollectionsFile));
  const std::string present = bytes && unicode::is_valid_utf8(*bytes) ? *bytes : std::string();
  // One CRLF anywhere makes CRLF the line end for all newly written lines.
  const std::string_view line_end = present.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string fresh = render_items(doc, line_end);
  const auto edited = edit_in_place(present, doc, change, position, line_end);
  std::string chosen = fresh;
  bool usable = false;
  if (edited) {
    // Both texts are parsed quietly, as their entries were already warned about on the first
    // reading. Entry by entry equality shows that the line edit says the same as the full
    // rendering.
    const auto a = parse_text(*edited, true, true);
    const auto b = parse_text(fresh, true, true);
    usable = a && b && same_entries(*a, *b);
  }
  // The full rendering holds entries only, so comments in the file are lost with it.
  if (usable) chosen = *edited;
  else util::warn(fmt::format("{}: not editable line by line, rewriting the file", kCollectionsFile));
  // Nothing is written if the text is unchanged. A missing file has no bytes to compare and is
  // created.
  if (bytes && chosen == *bytes) return {};
  return project::write_file(store.files, kCollectionsFile, chosen);
}

}  // namespace zazuv::collections
