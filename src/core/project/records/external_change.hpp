#pragma once
// The payloads of `zazuv://external-change` and `zazuv://open-progress`.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/record.hpp"

namespace zazuv {

struct ExternalChange {
  // A document was changed outside the program: its id and the content
  // hash of its new body (BLAKE3 of the body only).
  struct DocModified {
    std::string id;
    std::string hash;
    bool operator==(const DocModified&) const = default;
  };
  struct DocRemoved {
    std::string id;
    bool operator==(const DocRemoved&) const = default;
  };
  // The binder changed in a way the interface must reload.
  struct TreeChanged {
    bool operator==(const TreeChanged&) const = default;
  };

  std::variant<DocModified, DocRemoved, TreeChanged> value;
  bool operator==(const ExternalChange&) const = default;
};

constexpr auto json_record(std::type_identity<ExternalChange::DocModified>) {
  using M = ExternalChange::DocModified;
  return json::record<M>("ExternalChange::DocModified", json::field("id", &M::id), json::field("hash", &M::hash));
}
constexpr auto json_record(std::type_identity<ExternalChange::DocRemoved>) {
  using R = ExternalChange::DocRemoved;
  return json::record<R>("ExternalChange::DocRemoved", json::field("id", &R::id));
}
constexpr auto json_record(std::type_identity<ExternalChange::TreeChanged>) {
  return json::record<ExternalChange::TreeChanged>("ExternalChange::TreeChanged");
}
constexpr auto json_tagged(std::type_identity<ExternalChange>) {
  return json::tagged<ExternalChange>("ExternalChange", &ExternalChange::value, "doc_modified", "doc_removed",
                                      "tree_changed");
}

struct OpenProgress {
  std::uint32_t done = 0;   // files read so far
  std::uint32_t total = 0;  // files to read
  bool operator==(const OpenProgress&) const = default;
};

constexpr auto json_record(std::type_identity<OpenProgress>) {
  return json::record<OpenProgress>("OpenProgress", json::field("done", &OpenProgress::done),
                                    json::field("total", &OpenProgress::total));
}

}  // namespace zazuv
