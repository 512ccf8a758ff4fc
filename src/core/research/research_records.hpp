/*
 * Defines the plain records that answer the research commands, and beside each the function that
 * describes it to the JSON layer. A ResearchItem is one file; a ResearchListing holds the items,
 * and the answers to adding, creating and removing carry a whole listing next to their own result,
 * so the caller can show the folder from the same answer. A field added to a struct joins its
 * defaulted comparison by itself, but needs its own entry in the matching json_record.
 */
#pragma once
// The research folder as the interface sees it: its listed files, and the
// answers to adding, creating and removing them.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/version.hpp"
#include "core/research/file_class.hpp"

namespace zazuv {

enum class ResearchKind : std::uint8_t { note, pdf, image, other };

// The texts stand in the order of the enumerators, so a new kind has to be added at the same place
// in both lists.
constexpr auto json_enum(std::type_identity<ResearchKind>) {
  return json::enumeration<ResearchKind>("ResearchKind", "note", "pdf", "image", "other");
}

namespace research {
// Lives in the research namespace because argument-dependent lookup on type_identity<SkipReason>
// searches the namespace of SkipReason. The JSON name also differs from the C++ one.
constexpr auto json_enum(std::type_identity<SkipReason>) {
  return json::enumeration<SkipReason>("ResearchSkipReason", "unsupported", "too_large", "empty", "not_found",
                                       "folder", "unreadable");
}
}  // namespace research

struct ResearchItem {
  std::string path;  // "research/..."
  ResearchKind kind = ResearchKind::other;
  std::string title;
  std::optional<std::string> id;
  // At the maximum this means "at least": a file of 5 GiB shows 4294967295, so do not sum or
  // compare sizes from it.
  std::uint32_t bytes = 0;  // saturated at the 32-bit maximum
  bool large = false;       // over 20 MiB
  std::optional<std::string> source;
  std::optional<std::string> fetched;
  bool operator==(const ResearchItem&) const = default;
};

struct ResearchListing {
  std::vector<ResearchItem> items;
  bool operator==(const ResearchListing&) const = default;
};

struct ResearchSkip {
  std::string name;
  research::SkipReason reason = research::SkipReason::unsupported;
  bool operator==(const ResearchSkip&) const = default;
};

// Accepted and refused files travel together, so a refusal is part of a successful answer and not
// an error of the call.
struct ResearchAdded {
  std::vector<ResearchItem> added;
  std::vector<ResearchSkip> skipped;
  ResearchListing listing;
  bool operator==(const ResearchAdded&) const = default;
};

struct ResearchCreated {
  std::string id;
  ResearchListing listing;
  bool operator==(const ResearchCreated&) const = default;
};

// The checkpoint is optional, so a reader of this answer has to allow for a removal that carries
// none.
struct ResearchRemoved {
  std::optional<Version> checkpoint;
  std::vector<std::string> kept;
  ResearchListing listing;
  bool operator==(const ResearchRemoved&) const = default;
};

// The keys are literal texts, independent of the member names: renaming a member leaves the JSON
// as it is, while changing a key changes what the interface receives.
constexpr auto json_record(std::type_identity<ResearchItem>) {
  using T = ResearchItem;
  return json::record<T>("ResearchItem", json::field("path", &T::path), json::field("kind", &T::kind),
                         json::field("title", &T::title), json::field("id", &T::id),
                         json::field("bytes", &T::bytes), json::field("large", &T::large),
                         json::field("source", &T::source), json::field("fetched", &T::fetched));
}

constexpr auto json_record(std::type_identity<ResearchListing>) {
  return json::record<ResearchListing>("ResearchListing", json::field("items", &ResearchListing::items));
}

constexpr auto json_record(std::type_identity<ResearchSkip>) {
  return json::record<ResearchSkip>("ResearchSkip", json::field("name", &ResearchSkip::name),
                                    json::field("reason", &ResearchSkip::reason));
}

constexpr auto json_record(std::type_identity<ResearchAdded>) {
  using T = ResearchAdded;
  return json::record<T>("ResearchAdded", json::field("added", &T::added), json::field("skipped", &T::skipped),
                         json::field("listing", &T::listing));
}

constexpr auto json_record(std::type_identity<ResearchCreated>) {
  using T = ResearchCreated;
  return json::record<T>("ResearchCreated", json::field("id", &T::id), json::field("listing", &T::listing));
}

constexpr auto json_record(std::type_identity<ResearchRemoved>) {
  using T = ResearchRemoved;
  return json::record<T>("ResearchRemoved", json::field("checkpoint", &T::checkpoint),
                         json::field("kept", &T::kept), json::field("listing", &T::listing));
}

}  // namespace zazuv
