/*
 * Turns YAML metadata into the records and back through one table of fields. A row ties a key to
 * its reader and its writer, so both directions stay in step. Reading parses the text to a value
 * tree and fills a record from it; writing builds a tree and hands it to the YAML writer. Folder
 * text takes the same route once its `order` entry has been set aside. A failed read travels up as
 * the YAML error, with no partly filled record beside it.
 */
#include "core/project/frontmatter/front_matter.hpp"

#include "base/unicode.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/records/record_table.hpp"

namespace zazuv::frontmatter {
namespace {

using records::Field;
using records::Status;
using yaml::Value;

using OptText = std::optional<std::string> FrontMatter::*;

// The member pointer is a template argument, so each text field gets a plain function of its own
// and a table row needs no captured state. A value that does not read returns before the member is
// touched.
template <OptText member>
Status read_opt_text(const Value& v, FrontMatter& fm, const std::string& path) {
  auto t = records::read_optional_text(v, path);
  if (!t) return std::unexpected(std::move(t).error());
  fm.*member = std::move(*t);
  return {};
}

// The test is on the optional, not on the text: an unset title adds no key, while a title set to
// the empty text is still written.
template <OptText member>
void write_opt_text(const FrontMatter& fm, std::string_view key, Value& out) {
  if (fm.*member) out.add(std::string(key), Value::of_text(*(fm.*member)));
}

template <OptText member>
constexpr Field<FrontMatter> opt_text(std::string_view key) {
  return {key, read_opt_text<member>, write_opt_text<member>};
}

// Keep the rows in the order of kDocKeys, which callers are told is the written order. A new field
// needs its row here as well as its member and its key.
const Field<FrontMatter> kFields[] = {
    opt_text<&FrontMatter::id>("id"),
    opt_text<&FrontMatter::title>("title"),
    opt_text<&FrontMatter::label>("label"),
    opt_text<&FrontMatter::status>("status"),
    opt_text<&FrontMatter::synopsis>("synopsis"),
    {"keywords",
     [](const Value& v, FrontMatter& fm, const std::string& p) -> Status {
       auto k = records::read_text_list(v, p);
       if (!k) return std::unexpected(std::move(k).error());
       fm.keywords = std::move(*k);
       return {};
     },
     [](const FrontMatter& fm, std::string_view key, Value& out) {
       // An empty list writes no key, so a record cannot tell `keywords: []` from a file without
       // the key.
       if (!fm.keywords.empty()) out.add(std::string(key), records::text_list_value(fm.keywords));
     }},
    {"target",
     [](const Value& v, FrontMatter& fm, const std::string& p) -> Status {
       auto t = records::read_optional_u32(v, p);
       if (!t) return std::unexpected(std::move(t).error());
       fm.target = *t;
       return {};
     },
     [](const FrontMatter& fm, std::string_view key, Value& out) {
       // A target of 0 is a set value and is written; only an unset one leaves the key out.
       if (fm.target) out.add(std::string(key), Value::of_uint(*fm.target));
     }},
    {"meta",
     [](const Value& v, FrontMatter& fm, const std::string& p) -> Status {
       auto m = records::read_generic_map(v, p);
       if (!m) return std::unexpected(std::move(m).error());
       fm.meta = std::move(*m);
       return {};
     },
     [](const FrontMatter& fm, std::string_view key, Value& out) {
       if (!fm.meta.empty()) out.add(std::string(key), yaml::to_value(yaml::Generic::of_map(fm.meta)));
     }},
    opt_text<&FrontMatter::trashed_from>("trashed_from"),
};

const records::Table<FrontMatter> kTable{kFields, &FrontMatter::extra, std::size(kFields), {}};

yaml::Expected<Value> parse_text(std::string_view text) { return yaml::parse(text); }

}  // namespace

yaml::Expected<FrontMatter> front_matter_from(const yaml::Value& doc) {
  return records::read_record(doc, kTable, FrontMatter{});
}

yaml::Expected<FrontMatter> read_front_matter(std::string_view yaml_text) {
  auto doc = parse_text(yaml_text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return front_matter_from(*doc);
}

yaml::Value front_matter_value(const FrontMatter& fm) { return records::write_record(fm, kTable); }

std::string write_front_matter(const FrontMatter& fm) { return yaml::write_document(front_matter_value(fm)); }

yaml::Generic::Map to_mapping(const FrontMatter& fm) {
  // Starts from the loose keys and then assigns the written ones over them, so the record's own
  // value wins if both hold the same key.
  yaml::Generic::Map m = fm.extra;
  for (const yaml::Entry& e : front_matter_value(fm).entries) m.insert_or_assign(e.key.text, yaml::to_generic(e.value));
  return m;
}

FrontMatter clone_front_matter(const FrontMatter& fm) { return fm; }

yaml::Expected<FolderMeta> folder_meta_from(const yaml::Value& doc) {
  FolderMeta out;
  // Null passes, because an empty text must give the empty record; a scalar or a list stops here.
  if (!doc.is_null() && !doc.is_mapping()) return std::unexpected(records::invalid_type({}, doc, "a mapping"));
  Value rest = Value::mapping();
  rest.mark = doc.mark;
  for (const yaml::Entry& e : doc.entries) {
    // FrontMatter has no row for `order`. Left in, it would count as a loose key in `extra` and be
    // written a second time beside the one that folder_meta_value adds.
    if (e.key.text != "order") {
      rest.entries.push_back(e);
      continue;
    }
    auto order = records::read_text_list(e.value, "order");
    if (!order) return std::unexpected(std::move(order).error());
    out.order = std::move(*order);
  }
  auto front = front_matter_from(rest);
  if (!front) return std::unexpected(std::move(front).error());
  out.front = std::move(*front);
  return out;
}

yaml::Expected<FolderMeta> read_folder_meta(std::string_view yaml_text) {
  auto doc = parse_text(yaml_text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return folder_meta_from(*doc);
}

yaml::Value folder_meta_value(const FolderMeta& meta) {
  Value v = front_matter_value(meta.front);
  v.add("order", records::text_list_value(meta.order));
  return v;
}

std::string write_folder_meta(const FolderMeta& meta) { return yaml::write_document(folder_meta_value(meta)); }

std::string write_order_entry(const std::vector<std::string>& order) {
  // Builds the list with the same call as folder_meta_value, so the single entry and the whole
  // file share one list form.
  return yaml::write_entry("order", records::text_list_value(order));
}

}  // namespace zazuv::frontmatter

namespace zazuv::format {

std::string title_or(const FrontMatter& fm, std::string_view fallback) {
  // Trimming only decides whether the title is blank. A title of "  Intro " is returned with its
  // spaces, and one of three spaces gives the fallback.
  if (fm.title && !unicode::trim_white_space(*fm.title).empty()) return *fm.title;
  return std::string(fallback);
}

}  // namespace zazuv::format
