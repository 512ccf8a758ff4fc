#pragma once
// Why a web fetch or a clip failed, with its optional detail text.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json/record.hpp"

namespace zazuv {

enum class ClipFailure : std::uint8_t {
  bad_url,
  offline,
  timeout,
  tls,
  http,
  too_large,
  unsupported,
  redirect,
  no_article,
  cancelled
};

constexpr auto json_enum(std::type_identity<ClipFailure>) {
  return json::enumeration<ClipFailure>("WebClipFailure", "bad_url", "offline", "timeout", "tls", "http",
                                        "too_large", "unsupported", "redirect", "no_article", "cancelled");
}

namespace clip {

struct Failure {
  ClipFailure reason = ClipFailure::offline;
  std::optional<std::string> detail;
  bool operator==(const Failure&) const = default;
};

}  // namespace clip
}  // namespace zazuv
