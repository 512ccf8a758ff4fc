#pragma once
// The text fingerprint kept in a scene memory: a shingle count and a 64-value
// MinHash signature, so that a slightly edited scene can be told from a
// rewritten one without asking a model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zazuv::memfile {

using Fingerprint = std::array<std::uint32_t, 65>;  // count, then 64 MinHash values

std::uint64_t splitmix64(std::uint64_t x);
// "v1:" and 65 words of 8 lower-case hexadecimal digits.
std::string fingerprint(std::string_view title, std::string_view body);
Fingerprint fingerprint_words(std::string_view title, std::string_view body);
// None unless "v1:" and exactly 520 hexadecimal digits follow.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);
// Whether the text now is still close to the text the stored fingerprint
// was taken from.
bool is_near(const Fingerprint& stored, const Fingerprint& now);

}  // namespace zazuv::memfile
