#pragma once
// What the interface asks of the project-wide search and what it is answered.
// Positions are offsets into one field's text in UTF-16 code units, the unit
// in which the interface indexes strings.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/record.hpp"
#include "core/collections/collection.hpp"

namespace zazuv {

// Which documents a query covers: always manuscript documents.
struct SearchScope {
  struct Manuscript {
    bool operator==(const Manuscript&) const = default;
  };
  // The documents inside these binder nodes.
  struct Folders {
    std::vector<std::string> ids;
    bool operator==(const Folders&) const = default;
  };
  // The documents of a saved collection.
  struct Collection {
    std::string id;
    bool operator==(const Collection&) const = default;
  };
  // Exactly these documents.
  struct Docs {
    std::vector<std::string> ids;
    bool operator==(const Docs&) const = default;
  };
  std::variant<Manuscript, Folders, Collection, Docs> value;
  bool operator==(const SearchScope&) const = default;
};

constexpr auto json_record(std::type_identity<SearchScope::Manuscript>) {
  return json::record<SearchScope::Manuscript>("SearchScope::Manuscript");
}
constexpr auto json_record(std::type_identity<SearchScope::Folders>) {
  return json::record<SearchScope::Folders>("SearchScope::Folders", json::field("ids", &SearchScope::Folders::ids));
}
constexpr auto json_record(std::type_identity<SearchScope::Collection>) {
  return json::record<SearchScope::Collection>("SearchScope::Collection",
                                               json::field("id", &SearchScope::Collection::id));
}
constexpr auto json_record(std::type_identity<SearchScope::Docs>) {
  return json::record<SearchScope::Docs>("SearchScope::Docs", json::field("ids", &SearchScope::Docs::ids));
}
constexpr auto json_tagged(std::type_identity<SearchScope>) {
  return json::tagged<SearchScope>("SearchScope", &SearchScope::value, "manuscript", "folders", "collection",
                                       "docs");
}

struct SearchQuery {
  std::string text;        // the text sought, or the pattern when `regex`
  bool regex = false;
  bool case_ = false;      // letter case must match
  bool whole_word = false;
  std::vector<TextScope> fields;  // empty: the body alone
  SearchScope scope;
  bool operator==(const SearchQuery&) const = default;
};

constexpr auto json_record(std::type_identity<SearchQuery>) {
  return json::record<SearchQuery>("SearchQuery", json::field("text", &SearchQuery::text),
                                   json::field("regex", &SearchQuery::regex), json::field("case", &SearchQuery::case_),
                                   json::field("whole_word", &SearchQuery::whole_word),
                                   json::field("fields", &SearchQuery::fields), json::field("scope", &SearchQuery::scope));
}

// One match the writer ticked for replacing.
struct HitRef {
  std::string doc;
  TextScope field = TextScope::body;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const HitRef&) const = default;
};

constexpr auto json_record(std::type_identity<HitRef>) {
  return json::record<HitRef>("HitRef", json::field("doc", &HitRef::doc), json::field("field", &HitRef::field),
                              json::field("start", &HitRef::start), json::field("end", &HitRef::end));
}

struct SearchHit {
  TextScope field = TextScope::body;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t line = 1;  // 1 plus the line feeds before the match
  std::string before;      // at most 40 characters of the line before the match
  std::string text;        // the match
  std::string after;       // at most 40 characters of the line after it
  std::optional<std::string> replacement;
  bool operator==(const SearchHit&) const = default;
};

constexpr auto json_record(std::type_identity<SearchHit>) {
  return json::record<SearchHit>("SearchHit", json::field("field", &SearchHit::field),
                                 json::field("start", &SearchHit::start), json::field("end", &SearchHit::end),
                                 json::field("line", &SearchHit::line), json::field("before", &SearchHit::before),
                                 json::field("text", &SearchHit::text), json::field("after", &SearchHit::after),
                                 json::field("replacement", &SearchHit::replacement));
}

struct SearchDoc {
  std::string id;
  std::string title;
  std::string path;  // project-relative, '/'-separated
  std::vector<SearchHit> hits;
  bool operator==(const SearchDoc&) const = default;
};

constexpr auto json_record(std::type_identity<SearchDoc>) {
  return json::record<SearchDoc>("SearchDoc", json::field("id", &SearchDoc::id),
                                 json::field("title", &SearchDoc::title), json::field("path", &SearchDoc::path),
                                 json::field("hits", &SearchDoc::hits));
}

struct SearchResults {
  std::vector<SearchDoc> docs;
  std::uint32_t total = 0;
  bool truncated = false;  // stopped at the limit of listed hits
  bool operator==(const SearchResults&) const = default;
};

constexpr auto json_record(std::type_identity<SearchResults>) {
  return json::record<SearchResults>("SearchResults", json::field("docs", &SearchResults::docs),
                                     json::field("total", &SearchResults::total),
                                     json::field("truncated", &SearchResults::truncated));
}

}  // namespace zazuv
