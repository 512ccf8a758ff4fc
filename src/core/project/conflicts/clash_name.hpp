#pragma once
// The names of the clash copies the project store writes when a document
// write is refused: "{label}.{id}.{seconds}.theirs.md", or with "-{n}"
// after ".theirs" when that name was taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::conflicts {

struct ClashName {
  std::string id;            // the document's id
  std::uint64_t number = 0;  // the seconds of the refused write
  bool operator==(const ClashName&) const = default;
};

// The document id and the number of a clash copy's name; none for any other
// name (no ".md", no ".theirs", an invalid id, a number that is signed,
// empty, not decimal or beyond 64 bits).
std::optional<ClashName> parse_clash_copy_name(std::string_view name);

}  // namespace zazuv::conflicts
