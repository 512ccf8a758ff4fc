#pragma once
// The failure of a fetch or a clip as the clip code passes it on, and its
// stored spelling in replies.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/net/clip_fetch.hpp"

namespace zazuv::net {

constexpr auto json_enum(std::type_identity<ClipFailure>) {
  return json::enumeration<ClipFailure>("WebClipFailure", "bad_url", "offline", "timeout", "tls", "http",
                                        "too_large", "unsupported", "redirect", "no_article", "cancelled");
}

}  // namespace zazuv::net

namespace zazuv::clip {

using net::ClipFailure;
using Failure = net::ClipError;

}  // namespace zazuv::clip
