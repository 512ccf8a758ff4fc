#pragma once
// One entry of a project's history (one commit), as the interface lists it
// and as an interrupted conflict resolution keeps it on disk. The keys bind
// stored files as well as the interface: do not rename or reorder them.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"
#include "core/project/records/version_kind.hpp"
#include "core/text/counts_json.hpp"

namespace zazuv {

struct Version {
  std::string id;  // the commit id, 40 lower-case hexadecimal digits
  VersionKind kind = VersionKind::checkpoint;
  std::optional<CheckpointReason> reason;  // only for checkpoints
  std::optional<std::string> title;
  std::string at;  // RFC 3339, whole seconds, the commit's own numeric offset
  Counts counts;
  CountsDelta delta;
  std::uint32_t files = 0;  // paths that differ from the version before
  std::optional<std::string> device;
  bool absent = false;  // set by the listing of one document's history
  std::optional<std::string> origin;
  bool operator==(const Version&) const = default;
};

// Eleven keys, every one always written (absent values as null); reason,
// title, device and origin may be missing or null on reading.
constexpr auto json_record(std::type_identity<Version>) {
  return json::record<Version>(
      "Version", json::field("id", &Version::id), json::field("kind", &Version::kind),
      json::field("reason", &Version::reason), json::field("title", &Version::title),
      json::field("at", &Version::at), json::field("counts", &Version::counts),
      json::field("delta", &Version::delta), json::field("files", &Version::files),
      json::field("device", &Version::device), json::field("absent", &Version::absent),
      json::field("origin", &Version::origin));
}

}  // namespace zazuv
