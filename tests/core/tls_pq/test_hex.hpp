/*
 * Converts hex text to bytes and bytes to lower-case hex, two digits a byte, high half first.
 */
#pragma once
// Hex text to bytes and back, for the test vectors.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    // Or-ing 0x20 turns 'A' into 'a', so both give 10. The digits are not validated.
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  // An odd last digit is dropped: "abc" gives one byte, 0xab.
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace zazuv::testing
