#pragma once
// A document whose content a history operation (or a batch write) changed.

#include <string>
#include <type_traits>

#include "base/json/record.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

struct DocChange {
  std::string id;
  // The content hash: BLAKE3 of the document's body only (the text after the
  // front matter), as 64 lower-case hexadecimal digits. It is the same hash
  // as `DocRead.hash`, a write's `baseHash` and `WriteResult` carry, so a
  // change of the front matter alone does not change it. Records never
  // compute it; the project store does, from the body.
  std::string hash;
  Counts counts;  // of the document after the change
  bool operator==(const DocChange&) const = default;
};

constexpr auto json_record(std::type_identity<DocChange>) {
  return json::record<DocChange>("DocChange", json::field("id", &DocChange::id),
                                 json::field("hash", &DocChange::hash),
                                 json::field("counts", &DocChange::counts));
}

}  // namespace zazuv
