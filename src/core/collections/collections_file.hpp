#pragma once
// "collections.yaml": a YAML list with one mapping per collection, which the
// writer may also edit by hand. Items the program cannot use are kept as
// read and written back; a change is written as an edit of the affected
// lines when that reads back the same, so comments and layout survive.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/yaml/value.hpp"
#include "core/collections/collection.hpp"

namespace zazuv {

struct ProjectStore;

inline constexpr std::string_view kCollectionsFile = "collections.yaml";

struct StoredCollection {
  Collection current;
  Collection as_read;  // a new collection: a copy of current
  std::vector<yaml::Value> unread_scope;  // scope items that name no TextScope
  std::optional<yaml::Value> unread_color;  // a colour that names no Ink
  std::map<std::string, yaml::Value> other_keys;
  std::map<std::string, yaml::Value> other_query_keys;
};

// A stored collection, or an item kept verbatim because it cannot be used.
using CollectionEntry = std::variant<StoredCollection, yaml::Value>;

struct CollectionsDocument {
  std::vector<CollectionEntry> entries;
};

enum class CollectionsChange {
  append,   // the new collection is the document's last entry
  replace,  // the entry at the position has new values
  remove,   // the entry at the position has been taken out already
};

namespace collections {

// The texts of a list of scalars, or of one scalar; other items left out.
std::vector<std::string> value_texts(const yaml::Value& value);

std::optional<StoredCollection> read_entry(const yaml::Value& item, bool redact = false);
std::expected<CollectionsDocument, std::string> parse_document(std::string_view text, bool redact = false);

std::string render_collection(const CollectionEntry& entry);
std::string format_list_item(const CollectionEntry& entry, std::string_view line_end);
std::string render_items(const CollectionsDocument& doc, std::string_view line_end);
// The present text with one change applied to its lines, or none when the
// text is not laid out as one list item per span of lines.
std::optional<std::string> edit_in_place(std::string_view text, const CollectionsDocument& doc,
                                         CollectionsChange change, std::size_t position,
                                         std::string_view line_end);
bool same_entries(const CollectionsDocument& a, const CollectionsDocument& b);

// The file as read: the parsed document, or why it does not parse (also
// warned about); a file that cannot be read is the error.
Result<std::expected<CollectionsDocument, std::string>> read_file(const ProjectStore& store);
// The current collections in file order; a file that does not parse gives none.
Result<std::vector<Collection>> load_collections(const ProjectStore& store);
// The document to change; a file that does not parse is a Format error.
// The caller holds the project's write lock from this read to the
// write_document that follows, so that no other program's edit comes between.
Result<CollectionsDocument> read_document(const ProjectStore& store);
Result<void> write_document(ProjectStore& store, const CollectionsDocument& doc, CollectionsChange change,
                            std::size_t position);

// The current collections of a document's stored entries.
std::vector<Collection> collections_of(const CollectionsDocument& doc);

}  // namespace collections
}  // namespace zazuv
