// Arbitrary text through the data-URL reader. What decodes must come from
// canonical base64: encoding the bytes again gives back the text that was
// decoded, and a refusal always carries the one refusal text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assets/data_url.hpp"

using namespace zazuv;

namespace {

std::string encode_base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<std::uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<std::uint8_t>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = assets::decode_data_url(text);
  if (!bytes) {
    if (bytes.error().text() != "the image data is broken (not base64)") std::abort();
    return 0;
  }
  // The decoded part is what follows the marker, trimmed.
  const std::string again = encode_base64(*bytes);
  if (text.find(again) == std::string_view::npos) std::abort();
  return 0;
}
