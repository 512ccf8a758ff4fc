#pragma once
// History replies about versions: the payload of `zazuv://committed` and
// the entries of `history_changes`.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/version.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

// A version has just been written.
struct Committed {
  Version version;
  std::vector<std::string> docs;  // the ids of the documents reported with it
  bool operator==(const Committed&) const = default;
};

constexpr auto json_record(std::type_identity<Committed>) {
  return json::record<Committed>("Committed", json::field("version", &Committed::version),
                                 json::field("docs", &Committed::docs));
}

// A document that one version changed.
struct VersionDoc {
  std::string id;
  std::string title;
  std::string path;
  std::optional<Counts> then;  // none: the version created it
  std::optional<Counts> now;   // none: the version removed it
  bool operator==(const VersionDoc&) const = default;
};

constexpr auto json_record(std::type_identity<VersionDoc>) {
  return json::record<VersionDoc>("VersionDoc", json::field("id", &VersionDoc::id),
                                  json::field("title", &VersionDoc::title), json::field("path", &VersionDoc::path),
                                  json::field("then", &VersionDoc::then), json::field("now", &VersionDoc::now));
}

}  // namespace zazuv
