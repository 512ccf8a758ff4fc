#pragma once
// The facts of one picture in the assets folder, and the answer to adding
// one.

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

struct AssetInfo {
  std::string path;  // "_assets/" and the file name
  std::uint32_t bytes = 0;   // saturated at the 32-bit maximum
  std::uint32_t width = 0;   // 0 when the file does not probe as a picture
  std::uint32_t height = 0;
  std::string format;        // the extension, lower-cased
  std::uint32_t refs = 0;    // documents and templates that use it
  bool operator==(const AssetInfo&) const = default;
};

struct AssetAdded {
  AssetInfo asset;
  bool deduped = false;    // the same content was already stored
  bool converted = false;  // the stored bytes are not the offered ones
  bool large = false;      // the stored file is over 20 MiB
  bool operator==(const AssetAdded&) const = default;
};

constexpr auto json_record(std::type_identity<AssetInfo>) {
  using T = AssetInfo;
  return json::record<T>("AssetInfo", json::field("path", &T::path), json::field("bytes", &T::bytes),
                         json::field("width", &T::width), json::field("height", &T::height),
                         json::field("format", &T::format), json::field("refs", &T::refs));
}

constexpr auto json_record(std::type_identity<AssetAdded>) {
  using T = AssetAdded;
  return json::record<T>("AssetAdded", json::field("asset", &T::asset), json::field("deduped", &T::deduped),
                         json::field("converted", &T::converted), json::field("large", &T::large));
}

}  // namespace zazuv
