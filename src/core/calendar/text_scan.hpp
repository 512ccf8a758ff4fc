#pragma once
// Small scanning helpers for the stored date texts (ASCII only).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zazuv::calendar {

std::string_view trim_front(std::string_view s);
std::string_view trim_back(std::string_view s);
std::string_view trim(std::string_view s);
// Drops `prefix` from the front of `s` when it is there.
bool consume(std::string_view& s, std::string_view prefix);
std::vector<std::string_view> split_all(std::string_view s, char sep);
// A non-empty run of ASCII digits that fits 64 bits.
std::optional<std::uint64_t> read_digits(std::string_view s);
// Exactly two ASCII digits.
std::optional<std::uint32_t> read_two_digits(std::string_view s);

}  // namespace zazuv::calendar
