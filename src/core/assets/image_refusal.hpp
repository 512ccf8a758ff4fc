#pragma once
// Why a picture cannot be stored, each reason with its fixed text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace zazuv::assets {

enum class ImageRefusal : std::uint8_t {
  empty,
  too_large,
  folder,
  pdf,
  heic,
  svg,
  unsupported,
  undecodable,
  unconvertible,
  not_base64,
};

// The largest picture file taken in: 50 MiB.
inline constexpr std::uint64_t kMaxImageBytes = 52'428'800;

std::string_view refusal_text(ImageRefusal reason);
// Invalid with the reason's text, or "{text}: {detail}" with a detail.
CoreError image_refusal(ImageRefusal reason, std::optional<std::string_view> detail = std::nullopt);

}  // namespace zazuv::assets
