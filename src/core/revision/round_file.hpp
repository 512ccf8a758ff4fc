#pragma once
// The record of one revision round, `round.yaml` in the round's folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv {

struct RoundFile {
  std::uint32_t round = 0;
  std::string started;  // RFC 3339, whole seconds, numeric offset
  std::uint32_t docs = 0;
  bool operator==(const RoundFile&) const = default;
};

namespace revision {

// Exactly three lines, values unquoted: "round: N", "started: T", "docs: D".
std::string render_round_file(const RoundFile& file);

// One YAML mapping with all three keys, each once, in any order; other keys
// are skipped. Anything else (bad YAML, a missing key, a number outside 32
// bits) gives nothing: such a round is simply not listed.
std::optional<RoundFile> parse_round_file(std::string_view text);

}  // namespace revision
}  // namespace zazuv
