#pragma once
// Suggestions that the AI hands back for one document, the span of a scene
// they concern, and what placing each of them into the text came to.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

// A stretch of one scene's body, in UTF-16 code units (the editor's unit).
struct AiRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const AiRange&) const = default;
};

// One suggestion: a remark on a passage or at a position, or an edit that
// replaces a passage.
struct AiPlaceItem {
  struct Note {
    std::optional<std::string> anchor;
    std::string text;
    std::optional<std::uint32_t> at;  // UTF-16 offset into the body
    bool operator==(const Note&) const = default;
  };
  struct Edit {
    std::string old_text;
    std::string new_text;
    std::string why;
    bool operator==(const Edit&) const = default;
  };
  std::variant<Note, Edit> value;
  bool operator==(const AiPlaceItem&) const = default;
};

enum class AiPlaceOutcome : std::uint8_t { placed, stale, ambiguous, inside_markup, overlap, unsafe_text };

struct AiPlacedItem {
  std::uint32_t index = 0;
  AiPlaceOutcome outcome = AiPlaceOutcome::placed;
  bool operator==(const AiPlacedItem&) const = default;
};

constexpr auto json_record(std::type_identity<AiRange>) {
  return json::record<AiRange>("AiRange", json::field("start", &AiRange::start), json::field("end", &AiRange::end));
}

constexpr auto json_record(std::type_identity<AiPlaceItem::Note>) {
  return json::record<AiPlaceItem::Note>("AiPlaceItem::Note", json::field("anchor", &AiPlaceItem::Note::anchor),
                                         json::field("text", &AiPlaceItem::Note::text),
                                         json::field("at", &AiPlaceItem::Note::at));
}
constexpr auto json_record(std::type_identity<AiPlaceItem::Edit>) {
  return json::record<AiPlaceItem::Edit>("AiPlaceItem::Edit", json::field("old", &AiPlaceItem::Edit::old_text),
                                         json::field("new", &AiPlaceItem::Edit::new_text),
                                         json::field("why", &AiPlaceItem::Edit::why));
}
constexpr auto json_tagged(std::type_identity<AiPlaceItem>) {
  return json::tagged<AiPlaceItem>("AiPlaceItem", &AiPlaceItem::value, "note", "edit");
}

constexpr auto json_enum(std::type_identity<AiPlaceOutcome>) {
  return json::enumeration<AiPlaceOutcome>("AiPlaceOutcome", "placed", "stale", "ambiguous", "inside_markup",
                                           "overlap", "unsafe_text");
}

constexpr auto json_record(std::type_identity<AiPlacedItem>) {
  return json::record<AiPlacedItem>("AiPlacedItem", json::field("index", &AiPlacedItem::index),
                                    json::field("outcome", &AiPlacedItem::outcome));
}

}  // namespace zazuv
