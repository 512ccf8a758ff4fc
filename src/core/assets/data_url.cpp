/*
 * Turns picture data sent as text into raw bytes. The text is trimmed, a data-URL prefix is cut
 * off if there is one, and the rest goes through a strict base64 decoder that works from a table
 * built at compile time. The decoder reports failure as an empty optional, which decode_data_url
 * turns into the not_base64 refusal.
 */
#include "core/assets/data_url.hpp"

#include <array>
#include <cstdint>

#include "core/assets/image_refusal.hpp"

namespace zazuv::assets {
namespace {

// Indexed by byte value; -1 marks bytes outside the alphabet, '=' included, so misplaced padding
// fails the same test as a stray character.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string_view trim_data_text(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string> base64_decode_strict(std::string_view in) {
  // Empty input passes this test and decodes to an empty string, not to a failure.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = kBase64Values[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    // "TQ==" gives 19, 16, 0, 0, so n is 0x4D0000 and the one byte 'M' comes out; "TR==" gives
    // 0x4D1000 and is refused for the 0x1000 left over.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Canonical padding: the bits the padding drops must be zero.
    if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace

Result<std::string> decode_data_url(std::string_view text) {
  std::string_view rest = trim_data_text(text);
  if (rest.starts_with("data:")) {
    rest.remove_prefix(5);
    if (size_t at = rest.find("base64,"); at != std::string_view::npos) rest.remove_prefix(at + 7);
  }
  auto bytes = base64_decode_strict(rest);
  if (!bytes) return fail(image_refusal(ImageRefusal::not_base64));
  return std::move(*bytes);
}

}  // namespace zazuv::assets
