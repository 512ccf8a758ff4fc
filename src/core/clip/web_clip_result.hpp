/*
 * Holds one of two outcomes, saved or failed, in a variant and describes both to the JSON layer.
 * The json_record functions map the two structs, and json_tagged names the alternatives. Each is
 * picked by its std::type_identity argument, so lookup finds it through the namespace of the type
 * it describes.
 */
#pragma once
// The answer of a web clip: the research item it saved with the new
// listing and the picture counts, or why nothing was saved.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json/record.hpp"
#include "core/clip/clip_failure.hpp"
#include "core/research/research_records.hpp"

namespace zazuv {

struct WebClipResult {
  struct Saved {
    ResearchItem item;
    ResearchListing listing;
    // Both counts stay zero when the clip is a file.
    std::uint32_t images = 0;
    std::uint32_t images_skipped = 0;
    bool operator==(const Saved&) const = default;
  };
  struct Failed {
    net::ClipFailure reason = net::ClipFailure::offline;
    std::optional<std::string> detail;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Saved, Failed> value;
  bool operator==(const WebClipResult&) const = default;

  static WebClipResult failed(clip::Failure f) { return {Failed{f.failure, std::move(f.detail)}}; }
};

constexpr auto json_record(std::type_identity<WebClipResult::Saved>) {
  using T = WebClipResult::Saved;
  return json::record<T>("WebClipResult::Saved", json::field("item", &T::item), json::field("listing", &T::listing),
                         json::field("images", &T::images), json::field("images_skipped", &T::images_skipped));
}
constexpr auto json_record(std::type_identity<WebClipResult::Failed>) {
  using T = WebClipResult::Failed;
  return json::record<T>("WebClipResult::Failed", json::field("reason", &T::reason),
                         json::field("detail", &T::detail));
}
// The tags follow the order of the variant: "saved" goes with Saved and "failed" with Failed, so
// reordering one means reordering the other.
constexpr auto json_tagged(std::type_identity<WebClipResult>) {
  return json::tagged<WebClipResult>("WebClipResult", &WebClipResult::value, "saved", "failed");
}

}  // namespace zazuv
