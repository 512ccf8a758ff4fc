#pragma once
// Collections: saved selections of manuscript documents. A manual one lists
// documents by id; a smart one holds a query evaluated whenever it is used.
// The records here are also what the interface sends and receives.

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/records/project_defs_json.hpp"

namespace zazuv {

// A searchable part of a document.
enum class TextScope { title, synopsis, body };

constexpr auto json_enum(std::type_identity<TextScope>) {
  return json::enumeration<TextScope>("TextScope", "title", "synopsis", "body");
}

enum class CollectionKind { manual, smart };

constexpr auto json_enum(std::type_identity<CollectionKind>) {
  return json::enumeration<CollectionKind>("CollectionKind", "manual", "smart");
}

struct SmartQuery {
  std::optional<std::string> text;
  bool regex = false;
  bool case_ = false;  // the match is case-sensitive
  std::vector<TextScope> scope;  // empty: title, synopsis and body
  // Filter key to the accepted values; kept (and written) in key order.
  std::map<std::string, std::vector<std::string>> filters;
  bool operator==(const SmartQuery&) const = default;
};

constexpr auto json_record(std::type_identity<SmartQuery>) {
  return json::record<SmartQuery>("SmartQuery", json::field("text", &SmartQuery::text),
                                  json::field("regex", &SmartQuery::regex), json::field("case", &SmartQuery::case_),
                                  json::field("scope", &SmartQuery::scope),
                                  json::field("filters", &SmartQuery::filters));
}

struct Collection {
  std::string id;
  std::string name;
  CollectionKind kind = CollectionKind::manual;
  Ink color = Ink::fuji;
  std::vector<std::string> items;  // document ids of a manual collection
  std::optional<SmartQuery> query;
  bool operator==(const Collection&) const = default;
};

constexpr auto json_record(std::type_identity<Collection>) {
  return json::record<Collection>("Collection", json::field("id", &Collection::id),
                                  json::field("name", &Collection::name), json::field("kind", &Collection::kind),
                                  json::field("color", &Collection::color), json::field("items", &Collection::items),
                                  json::field("query", &Collection::query));
}

struct CollectionSaved {
  std::string id;
  std::vector<Collection> collections;
  bool operator==(const CollectionSaved&) const = default;
};

constexpr auto json_record(std::type_identity<CollectionSaved>) {
  return json::record<CollectionSaved>("CollectionSaved", json::field("id", &CollectionSaved::id),
                                       json::field("collections", &CollectionSaved::collections));
}

}  // namespace zazuv
